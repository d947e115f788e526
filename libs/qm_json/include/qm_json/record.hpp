// Declared JSON forms: records, plain enumerations and tagged messages.
//
// A type gets its JSON form from one declaration beside it, a constexpr
// function `describe(qm_json::Tag<T>)` in the type's own namespace, from which
// both its reader and its writer follow:
//
//   struct WorldStop {
//       StopReason reason{};
//       std::uint32_t seconds_left = 0;
//       std::string text;
//   };
//   constexpr auto describe(qm_json::Tag<WorldStop>) {
//       return qm_json::record<WorldStop>("WorldStop",
//           qm_json::field("reason", &WorldStop::reason),
//           qm_json::field("seconds_left", &WorldStop::seconds_left),
//           qm_json::field("text", &WorldStop::text).defaulted());
//   }
//
// Rules every declared form follows when read:
// - A record is a JSON object whose members come in any order, or a JSON
//   array of its member values in declaration order. A member given twice is
//   refused, so is a missing member unless it is optional (std::optional:
//   absent or null means none) or defaulted (absent keeps the value the
//   record was built with). In the array form only defaulted members may be
//   left off, and only from the end; too many values are "trailing
//   characters". An undeclared member is refused unless the record is open().
// - A plain enumeration is a string naming a value, or an object whose one
//   member is named by the value and holds null (or also {}, when the
//   enumeration accepts_empty_object()).
// - A tagged message is an object holding its tag member, in any position,
//   naming the variant, and the variant's members; the whole object is taken
//   before the tag decides, so a duplicate or undeclared member is found only
//   after the last member. Or an array: the tag, then the variant's members by
//   position. A unit variant ignores whatever other members the object holds.
// Written: compact, members in declaration order, a tag first, absent
// optionals left out (or written as null after writes_null()).
//
// The variants of a tagged message are namespace-scope types, which the
// message may name again inside itself (`using Release = response::Release;`):
// a class nested in the message could not be default-constructed inside it,
// since its member initializers are only usable after the message's end.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qm_json/kinds.hpp"

namespace qm_json {

// The key of describe(): found by argument-dependent lookup in T's namespace.
template <class T>
struct Tag {};

template <class T>
concept Described = requires { describe(Tag<T>{}); };

// ---------------------------------------------------------------- members

// A member: its name, the record's field, and the kind that reads and writes
// it (the field type's own unless through<>() names another).
template <class Owner, class T, class Codec = Kind<T>>
struct Field {
    using Type = T;
    using Through = Codec;

    std::string_view name;
    T Owner::*pointer;
    std::string_view alias{};
    bool has_default = false;

    // May be left out, and off the end of the array form; keeps the value the
    // record was built with (its member initializer).
    constexpr Field defaulted() const {
        Field f = *this;
        f.has_default = true;
        return f;
    }
    // A second accepted name; giving both is a duplicate under `name`.
    constexpr Field also_named(std::string_view second) const {
        Field f = *this;
        f.alias = second;
        return f;
    }
    // Read and written by Other (static read and write, like a Kind) instead.
    template <class Other>
    constexpr Field<Owner, T, Other> through() const {
        return {name, pointer, alias, has_default};
    }
    constexpr bool named(std::string_view key) const { return key == name || (!alias.empty() && key == alias); }
    // Whether the object form may leave it out.
    constexpr bool may_be_absent() const { return has_default || kIsOptional<T>; }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*pointer) {
    return {name, pointer};
}

// What a record does with members it does not declare, and how it writes an
// absent optional member.
enum class Undeclared : std::uint8_t { kRefused, kSkipped };
enum class Absent : std::uint8_t { kLeftOut, kNull };

// ---------------------------------------------------------------- records

template <class T, class... Fields>
struct Record {
    std::string_view name;
    std::tuple<Fields...> fields;
    Undeclared undeclared = Undeclared::kRefused;
    Absent absent = Absent::kLeftOut;

    constexpr Record open() const {
        Record r = *this;
        r.undeclared = Undeclared::kSkipped;
        return r;
    }
    constexpr Record writes_null() const {
        Record r = *this;
        r.absent = Absent::kNull;
        return r;
    }
};

template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
    return {name, {fields...}};
}

// ---------------------------------------------------------------- enumerations

// The enumeration's values are 0 .. N-1, named in that order.
template <class E, std::size_t N>
struct Enumeration {
    std::array<std::string_view, N> names;
    bool empty_object_unit = false;

    constexpr Enumeration accepts_empty_object() const {
        Enumeration e = *this;
        e.empty_object_unit = true;
        return e;
    }
};

template <class E, class... Names>
constexpr Enumeration<E, sizeof...(Names)> enumeration(Names... names) {
    return {{std::string_view(names)...}};
}

// ---------------------------------------------------------------- tagged messages

template <class A, class... Fields>
struct Alternative {
    using Type = A;

    std::string_view tag;   // the tag's value, "release"
    std::string_view name;  // the variant's name in messages, "Release"
    std::tuple<Fields...> fields;
    bool unit = false;
    bool unit_ignores_elements = false;
    Absent absent = Absent::kLeftOut;

    constexpr Alternative writes_null() const {
        Alternative a = *this;
        a.absent = Absent::kNull;
        return a;
    }
    // A unit variant whose array form may carry further elements, ignored.
    constexpr Alternative ignoring_elements() const {
        Alternative a = *this;
        a.unit_ignores_elements = true;
        return a;
    }
};

template <class A, class... Fields>
constexpr Alternative<A, Fields...> alternative(std::string_view tag, std::string_view name, Fields... fields) {
    return {tag, name, {fields...}};
}

template <class A>
constexpr Alternative<A> unit(std::string_view tag, std::string_view name) {
    Alternative<A> a{tag, name, {}};
    a.unit = true;
    return a;
}

// The alternatives name the first alternatives of the variant, in its order;
// a variant may hold more, which the type's own Kind reads and writes.
template <class T, class V, class... Alternatives>
struct Tagged {
    std::string_view name;
    std::string_view tag;
    V T::*variant;
    std::tuple<Alternatives...> alternatives;
    bool by_position = false;

    // The tag may also be the variant's position number (0, 1, ...).
    constexpr Tagged tag_by_position() const {
        Tagged t = *this;
        t.by_position = true;
        return t;
    }
};

template <class T, class V, class... Alternatives>
constexpr Tagged<T, V, Alternatives...> tagged(std::string_view name, std::string_view tag, V T::*variant,
                                               Alternatives... alternatives) {
    static_assert(sizeof...(Alternatives) <= std::variant_size_v<V>);
    static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<typename Alternatives::Type, std::variant_alternative_t<I, V>> && ...);
    }(std::index_sequence_for<Alternatives...>{}), "alternatives in the order of the variant");
    return {name, tag, variant, {alternatives...}};
}

// ---------------------------------------------------------------- machinery

namespace detail {

// Calls fn(item, index) for each item in order while it returns true; true
// when every call did.
template <class Tuple, class Fn>
constexpr bool each(const Tuple& items, Fn&& fn) {
    return std::apply(
        [&](const auto&... item) {
            std::size_t i = 0;
            return (fn(item, i++) && ...);
        },
        items);
}

template <class F>
using FieldType = typename std::decay_t<F>::Type;
template <class F>
using FieldKind = typename std::decay_t<F>::Through;

std::string record_text(std::string_view owner, std::string_view name);  // struct X, struct variant E::X
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string invalid_length(std::size_t read, std::string_view owner, std::string_view name, std::size_t count);

template <class Tuple>
std::array<std::string_view, std::tuple_size_v<Tuple>> names_of(const Tuple& fields) {
    std::array<std::string_view, std::tuple_size_v<Tuple>> names{};
    each(fields, [&](const auto& f, std::size_t i) {
        names[i] = f.name;
        return true;
    });
    return names;
}

template <class Tuple>
bool check_present(Reader& r, const Tuple& fields, std::uint64_t seen) {
    return each(fields, [&](const auto& f, std::size_t i) {
        if (((seen >> i) & 1) != 0 || f.may_be_absent()) return true;
        return r.fail_here(missing_field(f.name));
    });
}

// The members of an object already entered, up to and including its brace.
template <class T, class Tuple>
bool read_object_members(Reader& r, const Tuple& fields, Undeclared undeclared, T& out) {
    static_assert(std::tuple_size_v<Tuple> <= 64);
    std::uint64_t seen = 0;
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
        int outcome = 0;  // 0: not a member of the record, 1: read, -1: failed
        each(fields, [&](const auto& f, std::size_t i) {
            if (!f.named(key)) return true;
            const std::uint64_t bit = std::uint64_t{1} << i;
            if ((seen & bit) != 0) {
                r.fail_after_key(duplicate_field(f.name));
                outcome = -1;
            } else {
                seen |= bit;
                outcome = r.colon() && FieldKind<decltype(f)>::read(r, out.*f.pointer) ? 1 : -1;
            }
            return false;
        });
        if (outcome < 0) return false;
        if (outcome == 0) {
            if (undeclared == Undeclared::kRefused) return r.fail_after_key(unknown_field(key, names_of(fields)));
            if (!r.colon() || !r.skip_value()) return false;
        }
    }
    return r.leave_object() && check_present(r, fields, seen);
}

// The member values of an array already entered, up to and including its
// bracket; `first` is false when elements (a tag) came before them.
template <class T, class Tuple>
bool read_array_members(Reader& r, const Tuple& fields, T& out, std::string_view owner, std::string_view name,
                        bool first) {
    std::size_t read = 0;
    bool ended = false;
    const bool all = each(fields, [&](const auto& f, std::size_t) {
        if (!ended && !r.next_element(first)) {
            if (!r.ok()) return false;
            ended = true;
        }
        if (ended) {
            if (f.has_default) return true;
            if (!r.leave_array()) return false;
            return r.fail_here(invalid_length(read, owner, name, std::tuple_size_v<Tuple>));
        }
        ++read;
        return FieldKind<decltype(f)>::read(r, out.*f.pointer);
    });
    return all && r.leave_array();
}

template <class T, class Tuple>
void write_members(Writer& w, const Tuple& fields, Absent absent, const T& value) {
    each(fields, [&](const auto& f, std::size_t) {
        using M = FieldType<decltype(f)>;
        const M& member = value.*f.pointer;
        if constexpr (kIsOptional<M>) {
            if (!member.has_value()) {
                if (absent == Absent::kNull) {
                    w.key(f.name);
                    w.null();
                }
                return true;
            }
        }
        w.key(f.name);
        FieldKind<decltype(f)>::write(w, member);
        return true;
    });
}

// A member of a tagged object set aside until the tag is known.
struct KeptMember {
    std::string name;
    Reader::Mark value;
};

template <class T, class Tuple>
bool read_kept_members(Reader& r, const Tuple& fields, const std::vector<KeptMember>& kept, Reader::Mark end,
                       T& out) {
    std::uint64_t seen = 0;
    for (const KeptMember& k : kept) {
        int outcome = 0;
        each(fields, [&](const auto& f, std::size_t i) {
            if (!f.named(k.name)) return true;
            const std::uint64_t bit = std::uint64_t{1} << i;
            if ((seen & bit) != 0) {
                r.go_to(end);
                r.fail_here(duplicate_field(f.name));
                outcome = -1;
            } else {
                seen |= bit;
                r.go_to(k.value);
                outcome = FieldKind<decltype(f)>::read(r, out.*f.pointer) ? 1 : -1;
            }
            return false;
        });
        if (outcome < 0) return false;
        if (outcome == 0) {
            r.go_to(end);
            return r.fail_here(unknown_field(k.name, names_of(fields)));
        }
    }
    r.go_to(end);
    return check_present(r, fields, seen);
}

inline constexpr std::size_t kNoVariant = ~std::size_t{0};

template <class T, class V, class... A>
bool read_tag(Reader& r, const Tagged<T, V, A...>& d, std::size_t& chosen) {
    constexpr std::size_t count = sizeof...(A);
    const int c = r.peek();
    if (c == '"') {
        std::string_view name;
        if (!r.read_string(name)) return false;
        const bool unknown = each(d.alternatives, [&](const auto& alt, std::size_t i) {
            if (alt.tag != name) return true;
            chosen = i;
            return false;
        });
        if (!unknown) return true;
        std::array<std::string_view, count> tags{};
        each(d.alternatives, [&](const auto& alt, std::size_t i) {
            tags[i] = alt.tag;
            return true;
        });
        return r.fail_here(unknown_variant(name, tags));
    }
    if (d.by_position && starts_number(c)) {
        Number n;
        if (!r.read_number(n)) return false;
        if (n.form != Number::Form::kUnsigned) return r.fail_type(describe_number(n), "variant identifier");
        if (n.unsigned_value < count) {
            chosen = static_cast<std::size_t>(n.unsigned_value);
            return true;
        }
        std::string expecting = "variant index 0 <= i < ";
        append_unsigned(expecting, count);
        return r.fail_value(describe_number(n), expecting);
    }
    return r.fail_invalid_type("variant identifier");
}

template <class T, class V, class... A>
bool read_tagged_object(Reader& r, const Tagged<T, V, A...>& d, V& out) {
    if (!r.enter()) return false;
    std::vector<KeptMember> kept;
    std::size_t chosen = kNoVariant;
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
        if (key == d.tag) {
            if (chosen != kNoVariant) return r.fail_after_key(duplicate_field(d.tag));
            if (!r.colon() || !read_tag(r, d, chosen)) return false;
            continue;
        }
        KeptMember& k = kept.emplace_back();
        k.name.assign(key);
        if (!r.colon()) return false;
        k.value = r.mark();
        if (!r.skip_value()) return false;
    }
    if (!r.leave_object()) return false;
    if (chosen == kNoVariant) return r.fail_here(missing_field(d.tag));
    const Reader::Mark end = r.mark();
    bool result = false;
    each(d.alternatives, [&](const auto& alt, std::size_t i) {
        if (i != chosen) return true;
        auto& body = out.template emplace<typename std::decay_t<decltype(alt)>::Type>();
        result = alt.unit || read_kept_members(r, alt.fields, kept, end, body);
        return false;
    });
    return result;
}

template <class T, class V, class... A>
bool read_tagged_array(Reader& r, const Tagged<T, V, A...>& d, V& out) {
    if (!r.enter()) return false;
    bool first = true;
    if (!r.next_element(first)) {
        if (!r.ok() || !r.leave_array()) return false;
        return r.fail_here(missing_field(d.tag));
    }
    std::size_t chosen = kNoVariant;
    if (!read_tag(r, d, chosen)) return false;
    bool result = false;
    each(d.alternatives, [&](const auto& alt, std::size_t i) {
        if (i != chosen) return true;
        auto& body = out.template emplace<typename std::decay_t<decltype(alt)>::Type>();
        if (!alt.unit) {
            result = read_array_members(r, alt.fields, body, d.name, alt.name, first);
            return false;
        }
        if (alt.unit_ignores_elements) {
            while (r.next_element(first)) {
                if (!r.skip_value()) return false;
            }
        }
        result = r.leave_array();
        return false;
    });
    return result;
}

}  // namespace detail

// ---------------------------------------------------------------- reading and writing

template <class T, class... F>
bool read_record(Reader& r, const Record<T, F...>& d, T& out) {
    const int c = r.peek();
    if (c == '{') return r.enter() && detail::read_object_members(r, d.fields, d.undeclared, out);
    if (c == '[') return r.enter() && detail::read_array_members(r, d.fields, out, {}, d.name, true);
    return r.fail_invalid_type(detail::record_text({}, d.name));
}

template <class T, class... F>
void write_record(Writer& w, const Record<T, F...>& d, const T& value) {
    w.begin_object();
    detail::write_members(w, d.fields, d.absent, value);
    w.end_object();
}

template <class E, std::size_t N>
bool read_enumeration(Reader& r, const Enumeration<E, N>& d, E& out) {
    auto named = [&](std::string_view name) {
        for (std::size_t i = 0; i < N; ++i) {
            if (d.names[i] == name) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return r.fail_here(detail::unknown_variant(name, d.names));
    };
    std::string_view name;
    const int c = r.peek();
    if (c == '"') return r.read_string(name) && named(name);
    if (c == Reader::kEnd) return r.fail_at_next("EOF while parsing a value");
    if (c != '{') return r.fail_at_next("expected value");
    // {"name": null}
    if (!r.enter()) return false;
    if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
    if (!r.read_string(name) || !named(name) || !r.colon()) return false;
    const int unit = r.peek();
    if (unit == 'n') {
        if (!r.read_null()) return false;
    } else if (unit == '{' && d.empty_object_unit) {
        const Reader::Mark before = r.mark();
        if (!r.enter()) return false;
        if (r.peek() == '}') {
            r.leave_object();
        } else {
            r.go_to(before);
            return r.fail_invalid_type("unit");
        }
    } else {
        return r.fail_invalid_type("unit");
    }
    const int end = r.peek();
    if (end == '}') return r.leave_object();
    if (end == Reader::kEnd) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
}

template <class E, std::size_t N>
void write_enumeration(Writer& w, const Enumeration<E, N>& d, E value) {
    w.string(d.names.at(static_cast<std::size_t>(value)));
}

template <class T, class V, class... A>
bool read_tagged(Reader& r, const Tagged<T, V, A...>& d, T& out) {
    const int c = r.peek();
    if (c == '{') return detail::read_tagged_object(r, d, out.*d.variant);
    if (c == '[') return detail::read_tagged_array(r, d, out.*d.variant);
    std::string expecting = "internally tagged enum ";
    expecting += d.name;
    return r.fail_invalid_type(expecting);
}

// Writes the variant held when the declaration names it; nothing otherwise.
template <class T, class V, class... A>
void write_tagged(Writer& w, const Tagged<T, V, A...>& d, const T& value) {
    const V& v = value.*d.variant;
    detail::each(d.alternatives, [&](const auto& alt, std::size_t i) {
        if (i != v.index()) return true;
        using Body = typename std::decay_t<decltype(alt)>::Type;
        w.begin_object();
        w.key(d.tag);
        w.string(alt.tag);
        detail::write_members(w, alt.fields, alt.absent, std::get<Body>(v));
        w.end_object();
        return false;
    });
}

template <class T, class... F>
bool read_described(Reader& r, const Record<T, F...>& d, T& out) {
    return read_record(r, d, out);
}
template <class T, class... F>
void write_described(Writer& w, const Record<T, F...>& d, const T& value) {
    write_record(w, d, value);
}
template <class E, std::size_t N>
bool read_described(Reader& r, const Enumeration<E, N>& d, E& out) {
    return read_enumeration(r, d, out);
}
template <class E, std::size_t N>
void write_described(Writer& w, const Enumeration<E, N>& d, E value) {
    write_enumeration(w, d, value);
}
template <class T, class V, class... A>
bool read_described(Reader& r, const Tagged<T, V, A...>& d, T& out) {
    return read_tagged(r, d, out);
}
template <class T, class V, class... A>
void write_described(Writer& w, const Tagged<T, V, A...>& d, const T& value) {
    write_tagged(w, d, value);
}

template <Described T>
struct Kind<T> {
    static constexpr auto kDescription = describe(Tag<T>{});
    static bool read(Reader& r, T& out) { return read_described(r, kDescription, out); }
    static void write(Writer& w, const T& value) { write_described(w, kDescription, value); }
};

}  // namespace qm_json
