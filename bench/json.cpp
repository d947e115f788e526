// Reading and writing a 1 MiB document of mixed records with the JSON
// facility, beside nlohmann-json's DOM parse of the same bytes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm_json/json.hpp"

namespace bench_json {

// A document is a list of entries of four kinds plus a list of offers, and the describe overloads
// tell qm_json which key belongs to which member. make_document fills one from a fixed integer
// sequence, and document_text serialises it once and keeps the text. The benchmarks all start from
// that text: typed reading and writing through Document, reading into qm_json::Value, and
// nlohmann's parse and dump. Throughput counts the bytes of text read or written per iteration.
enum class Severity : std::uint8_t { kInfo, kWarning, kDown };
// The names stand in the order of the enumerators, so kWarning, value 1, lines up with "warning".
// Keep both lists in step.
constexpr auto describe(qm_json::Tag<Severity>) { return qm_json::enumeration<Severity>("info", "warning", "down"); }

struct Offer {
    std::uint32_t number = 0;
    std::string url;
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t bytes = 0;
};
// The unnamed tag argument carries no data; its type alone selects the overload.
constexpr auto describe(qm_json::Tag<Offer>) {
    return qm_json::record<Offer>("Offer", qm_json::field("number", &Offer::number), qm_json::field("url", &Offer::url),
                                  qm_json::field("sha256", &Offer::sha256), qm_json::field("bytes", &Offer::bytes));
}

struct Node {
    std::array<float, 3> position{};
    float speed = 0;
    std::optional<std::string> name;
};
constexpr auto describe(qm_json::Tag<Node>) {
    return qm_json::record<Node>("Node", qm_json::field("position", &Node::position), qm_json::field("speed", &Node::speed),
                                 qm_json::field("name", &Node::name));
}

struct Route {
    std::uint32_t id = 0;
    std::vector<Node> nodes;
};
struct Ticket {
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> signature;
};
struct Notice {
    Severity severity{};
    std::string text;
};
struct Entry {
    // A default-constructed Entry holds an Offer, the first alternative.
    std::variant<Offer, Route, Ticket, Notice> value;
};
constexpr auto describe(qm_json::Tag<Entry>) {
    using qm_json::field;
    // The field lists are spelled out for each alternative. Offer also has its own describe, used
    // for Document::offers, so a change to its fields has to be made in both places.
    return qm_json::tagged("Entry", "kind", &Entry::value, qm_json::alternative<Offer>("offer", "Offer", field("number", &Offer::number), field("url", &Offer::url), field("sha256", &Offer::sha256), field("bytes", &Offer::bytes)),
                           qm_json::alternative<Route>("route", "Route", field("id", &Route::id), field("nodes", &Route::nodes)),
                           qm_json::alternative<Ticket>("ticket", "Ticket", field("payload", &Ticket::payload), field("signature", &Ticket::signature)),
                           qm_json::alternative<Notice>("notice", "Notice", field("severity", &Notice::severity), field("text", &Notice::text).defaulted()));
}

struct Document {
    std::vector<Entry> entries;
    std::vector<Offer> offers;
};
constexpr auto describe(qm_json::Tag<Document>) {
    return qm_json::record<Document>("Document", qm_json::field("entries", &Document::entries),
                                     qm_json::field("offers", &Document::offers));
}

// Only the entries' own text counts towards the requested size. The offers list, which repeats
// every offer entry, comes on top, so the finished document is longer than asked for.
Document make_document(std::size_t bytes) {
    Document doc;
    std::uint32_t seed = 1;
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same in every run. From seed 1
    // the first value is 1664525 + 1013904223 = 1015568748.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::size_t size = 0;
    for (std::uint32_t i = 0; size < bytes; ++i) {
        Entry entry;
        switch (i % 4) {
            case 0: {
                // Braced initialisers are evaluated left to right, which fixes which draw goes to
                // the number, the url and the byte count. The ull suffix widens the product, which
                // can reach about 4.29e12.
                Offer offer{next(), "https://packs.example/halvane/" + std::to_string(next()), {}, next() * 1000ull};
                for (auto& b : offer.sha256) b = static_cast<std::uint8_t>(next());
                doc.offers.push_back(offer);
                entry.value = offer;
                break;
            }
            case 1: {
                Route route{i, {}};
                for (int k = 0; k < 6; ++k) {
                    // The first coordinate is a multiple of 1/16 up to 6249.9375, exact in binary,
                    // while the third is a multiple of 0.1 down to -499.9, mostly inexact. This
                    // gives the number code both short and rounded values.
                    route.nodes.push_back(Node{{static_cast<float>(next() % 100000) / 16.0f, 12.5f, -static_cast<float>(next() % 5000) * 0.1f},
                                               static_cast<float>(next() % 900) / 10.0f,
                                               k == 0 ? std::optional<std::string>("Quay of Saint Merle") : std::nullopt});
                }
                entry.value = route;
                break;
            }
            case 2: {
                Ticket ticket;
                for (int k = 0; k < 48; ++k) ticket.payload.push_back(static_cast<std::uint8_t>(next()));
                for (int k = 0; k < 32; ++k) ticket.signature.push_back(static_cast<std::uint8_t>(next()));
                entry.value = ticket;
                break;
            }
            default:
                // The quotes and the line break have to be escaped on writing and unescaped on
                // reading.
                entry.value = Notice{Severity::kWarning, "The world restarts in \"ten\" minutes.\nPlease find a safe spot."};
                break;
        }
        // The entry is serialised here just to learn its length, which must happen before the next
        // line moves it away.
        size += qm_json::to_json(entry).size();
        doc.entries.push_back(std::move(entry));
    }
    return doc;
}

const std::string& document_text() {
    // Built on the first call and shared afterwards. The benchmarks call this ahead of their
    // loops, so the cost is not timed.
    static const std::string text = qm_json::to_json(make_document(1 << 20));
    return text;
}

void BM_ReadRecords(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto doc = qm_json::read<Document>(text);
        if (!doc) state.SkipWithError(doc.error().text().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadRecords);

void BM_WriteRecords(benchmark::State& state) {
    const auto doc = *qm_json::read<Document>(document_text());
    std::string out;
    for (auto _ : state) {
        // Clearing a string keeps its buffer in practice, so iterations after the first mostly
        // avoid growing it again.
        out.clear();
        qm_json::write(out, doc);
        benchmark::DoNotOptimize(out.data());
    }
    // out still holds the last iteration's text, so its size is the number of bytes written per
    // iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_WriteRecords);

// With no Document to fill, this is the closer counterpart to the nlohmann parse below.
void BM_ReadValue(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto value = qm_json::read<qm_json::Value>(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadValue);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParse);

// The size comes from the dumped text itself, since nlohmann sorts object keys and may print
// numbers differently from document_text(). Each iteration also allocates a new string, unlike
// BM_WriteRecords.
void BM_NlohmannDump(benchmark::State& state) {
    const auto value = nlohmann::json::parse(document_text());
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string out = value.dump();
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_NlohmannDump);

}  // namespace bench_json
