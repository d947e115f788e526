// Enumerations named by their one member: the form of the world's play, chat,
// townsfolk and service messages, declared on the JSON facility like its own
// records.
//
//   "Logout"                       a variant without members, or {"Logout":null}
//   {"Move":{"item":4,...}}        a variant with members: an object whose only
//                                  member is named by the variant and holds the
//                                  members, as an object or as an array in
//                                  declaration order
//   {"Text":"Good day"}            a variant holding one value under its name
//
// Names match exactly, capitals included. A variant with members or a value
// given as its bare name is refused, so is an object with a second member.
// Members inside a variant are closed: an undeclared one is refused.
//
// A type gets this form from `describe(qm_json::Tag<T>)` returning
// `named::enumeration(...)`; the facility's Kind finds the reader and writer
// below by the description's type.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "qm_json/json.hpp"

namespace qm_proto::wire::named {

enum class Shape : std::uint8_t { kUnit, kMembers, kValue };

template <Shape S, class A, class... Fields>
struct Variant {
    using Type = A;
    static constexpr Shape kShape = S;

    std::string_view name;
    std::tuple<Fields...> fields;
    qm_json::Absent absent = qm_json::Absent::kLeftOut;

    // Absent optional members are written as null rather than left out.
    constexpr Variant writes_null() const {
        Variant v = *this;
        v.absent = qm_json::Absent::kNull;
        return v;
    }
};

template <class A>
constexpr Variant<Shape::kUnit, A> unit(std::string_view name) {
    return {name, {}};
}

template <class A, class... Fields>
constexpr Variant<Shape::kMembers, A, Fields...> members(std::string_view name, Fields... fields) {
    return {name, {fields...}};
}

// The variant holds one value, written under the variant's name.
template <class A, class T>
constexpr Variant<Shape::kValue, A, qm_json::Field<A, T>> value(std::string_view name, T A::*pointer) {
    return {name, {qm_json::field(name, pointer)}};
}

template <class T, class V, class... Variants>
struct Enumeration {
    std::string_view name;  // in messages: "struct variant {name}::{variant}"
    V T::*variant;
    std::tuple<Variants...> variants;
};

// Every alternative of the variant, in its order.
template <class T, class V, class... Variants>
constexpr Enumeration<T, V, Variants...> enumeration(std::string_view name, V T::*variant, Variants... variants) {
    static_assert(sizeof...(Variants) == std::variant_size_v<V>);
    static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<typename Variants::Type, std::variant_alternative_t<I, V>> && ...);
    }(std::index_sequence_for<Variants...>{}), "variants in the order of the variant");
    return {name, variant, {variants...}};
}

namespace detail {

template <class T, class V, class... Vs>
std::array<std::string_view, sizeof...(Vs)> names_of(const Enumeration<T, V, Vs...>& d) {
    std::array<std::string_view, sizeof...(Vs)> names{};
    qm_json::detail::each(d.variants, [&](const auto& v, std::size_t i) {
        names[i] = v.name;
        return true;
    });
    return names;
}

// The value that follows the variant's name inside its object.
template <class E, class Alt, class Body>
bool read_body(qm_json::Reader& r, const E& d, const Alt& alt, Body& body) {
    constexpr Shape shape = Alt::kShape;
    if constexpr (shape == Shape::kUnit) {
        if (r.peek() != 'n') return r.fail_invalid_type("unit");
        return r.read_null();
    } else if constexpr (shape == Shape::kValue) {
        const auto& f = std::get<0>(alt.fields);
        return qm_json::detail::FieldKind<decltype(f)>::read(r, body.*f.pointer);
    } else {
        const int c = r.peek();
        if (c == '{') {
            return r.enter() &&
                   qm_json::detail::read_object_members(r, alt.fields, qm_json::Undeclared::kRefused, body);
        }
        if (c == '[') return r.enter() && qm_json::detail::read_array_members(r, alt.fields, body, d.name, alt.name, true);
        return r.fail_invalid_type(qm_json::detail::record_text(d.name, alt.name));
    }
}

}  // namespace detail

template <class T, class V, class... Vs>
bool read_described(qm_json::Reader& r, const Enumeration<T, V, Vs...>& d, T& out) {
    V& held = out.*d.variant;
    // The name is used before any other string is read: the reader may keep it
    // in a buffer that the next read reuses.
    auto find = [&](std::string_view name, std::size_t& index) {
        const bool unknown = qm_json::detail::each(d.variants, [&](const auto& v, std::size_t i) {
            if (v.name != name) return true;
            index = i;
            return false;
        });
        return !unknown || r.fail_here(qm_json::detail::unknown_variant(name, detail::names_of(d)));
    };
    std::string_view name;
    std::size_t index = 0;
    const int c = r.peek();
    if (c == '"') {
        if (!r.read_string(name) || !find(name, index)) return false;
        bool ok = false;
        qm_json::detail::each(d.variants, [&](const auto& v, std::size_t i) {
            if (i != index) return true;
            using Alt = std::decay_t<decltype(v)>;
            held.template emplace<typename Alt::Type>();
            if constexpr (Alt::kShape == Shape::kUnit) {
                ok = true;
            } else if constexpr (Alt::kShape == Shape::kMembers) {
                r.fail_type("unit variant", "struct variant");
            } else {
                r.fail_type("unit variant", "newtype variant");
            }
            return false;
        });
        return ok;
    }
    if (c == qm_json::Reader::kEnd) return r.fail_at_next("EOF while parsing a value");
    if (c != '{') return r.fail_at_next("expected value");
    if (!r.enter()) return false;
    if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
    if (!r.read_string(name) || !find(name, index) || !r.colon()) return false;
    bool ok = false;
    qm_json::detail::each(d.variants, [&](const auto& v, std::size_t i) {
        if (i != index) return true;
        auto& body = held.template emplace<typename std::decay_t<decltype(v)>::Type>();
        ok = detail::read_body(r, d, v, body);
        return false;
    });
    if (!ok) return false;
    const int end = r.peek();
    if (end == '}') return r.leave_object();
    if (end == qm_json::Reader::kEnd) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
}

template <class T, class V, class... Vs>
void write_described(qm_json::Writer& w, const Enumeration<T, V, Vs...>& d, const T& value) {
    const V& held = value.*d.variant;
    qm_json::detail::each(d.variants, [&](const auto& v, std::size_t i) {
        if (i != held.index()) return true;
        using Alt = std::decay_t<decltype(v)>;
        const auto& body = std::get<typename Alt::Type>(held);
        if constexpr (Alt::kShape == Shape::kUnit) {
            w.string(v.name);
        } else {
            w.begin_object();
            w.key(v.name);
            if constexpr (Alt::kShape == Shape::kValue) {
                const auto& f = std::get<0>(v.fields);
                qm_json::detail::FieldKind<decltype(f)>::write(w, body.*f.pointer);
            } else {
                w.begin_object();
                qm_json::detail::write_members(w, v.fields, v.absent, body);
                w.end_object();
            }
            w.end_object();
        }
        return false;
    });
}

}  // namespace qm_proto::wire::named
