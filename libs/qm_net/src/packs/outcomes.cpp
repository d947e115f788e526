/*
 * Turns the errors and progress events of a pack download into readable text. A SyncError becomes
 * a prefix chosen by its kind plus its detail, and the stream operators build on that text or on
 * the alternative an event holds.
 */
#include "qm_net/packs/outcomes.hpp"

namespace qm_net::packs {

std::string SyncError::text() const {
    std::string out;
    // For example, kind kChunk with the detail "a.bin" gives "pack chunk refused: a.bin".
    switch (kind_) {
        case Kind::kManifest: out = "pack manifest refused: "; break;
        case Kind::kChunk: out = "pack chunk refused: "; break;
        case Kind::kDownload: out = "pack download interrupted: "; break;
        case Kind::kStorage: out = kStorageText; break;
    }
    return out + detail_;
}

std::ostream& operator<<(std::ostream& out, const SyncError& error) { return out << error.text(); }

std::ostream& operator<<(std::ostream& out, const EntryEvent& event) {
    struct Printer {
        std::ostream& out;
        void operator()(const EntryEvent::Checking&) const { out << "Checking"; }
        // The total comes first: 30 of 100 bytes prints as "Progress(100, 30)".
        void operator()(const EntryEvent::Progress& p) const { out << "Progress(" << p.total << ", " << p.done << ")"; }
        void operator()(const EntryEvent::Synced& s) const {
            out << "Synced(files " << s.summary.files << ", fetched " << s.summary.fetched << ", bytes "
                << s.summary.bytes << ", removed " << s.summary.removed << ")";
        }
        void operator()(const EntryEvent::Refused& r) const { out << "Refused(" << r.text << ")"; }
        void operator()(const EntryEvent::Ticket&) const { out << "Ticket"; }
        void operator()(const EntryEvent::World& w) const {
            out << "World(" << w.address.server << ", " << w.address.server_name << ")";
        }
    };
    // Printer needs an overload for each alternative of the variant, or this call does not
    // compile.
    std::visit(Printer{out}, event.value);
    return out;
}

}  // namespace qm_net::packs
