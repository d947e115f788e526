// Value kinds: how each C++ type is read from and written to JSON.
//
// Kind<T> has `static bool read(Reader&, T&)`, which reads one value into a
// value-initialized target and returns false on failure, and
// `static void write(Writer&, const T&)`. This file gives the primitive kinds
// and the standard containers; record.hpp gives declared records,
// enumerations and tagged messages; a library adds its own value types by
// specializing Kind.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qm_json/reader.hpp"
#include "qm_json/value.hpp"
#include "qm_json/writer.hpp"

namespace qm_json {

template <class T>
struct Kind;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The short name of an integer type, as the messages write it.
template <class T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

// An integer from a number already read: a whole number in T's range.
template <class T>
bool integer_from(Reader& r, const Number& n, T& out, std::string_view expecting = integer_name<T>()) {
    switch (n.form) {
        case Number::Form::kUnsigned:
            if (n.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return r.fail_value(describe_number(n), expecting);
            }
            out = static_cast<T>(n.unsigned_value);
            return true;
        case Number::Form::kNegative:
            if constexpr (std::is_signed_v<T>) {
                if (n.negative_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                    out = static_cast<T>(n.negative_value);
                    return true;
                }
            }
            return r.fail_value(describe_number(n), expecting);
        case Number::Form::kDouble: break;
    }
    // 1.0, 1e2 and -0 are floating point numbers, never integers.
    return r.fail_type(describe_number(n), expecting);
}

inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Kind<T> {
    static bool read(Reader& r, T& out) {
        if (!starts_number(r.peek())) return r.fail_invalid_type(integer_name<T>());
        Number n;
        return r.read_number(n) && integer_from(r, n, out);
    }
    static void write(Writer& w, T value) {
        if constexpr (std::is_signed_v<T>) {
            w.signed_integer(value);
        } else {
            w.unsigned_integer(value);
        }
    }
};

template <>
struct Kind<bool> {
    static bool read(Reader& r, bool& out) {
        const int c = r.peek();
        if (c != 't' && c != 'f') return r.fail_invalid_type("a boolean");
        return r.read_bool(out);
    }
    static void write(Writer& w, bool value) { w.boolean(value); }
};

// Any number; the nearest double. Beyond the double range the text itself is
// refused ("number out of range").
template <>
struct Kind<double> {
    static bool read(Reader& r, double& out) {
        if (!starts_number(r.peek())) return r.fail_invalid_type("f64");
        Number n;
        if (!r.read_number(n)) return false;
        out = n.as_double();
        return true;
    }
    static void write(Writer& w, double value) { w.f64(value); }
};

// Any number within the double range; the nearest float, rounded once from
// the decimal text, so infinite beyond the float range.
template <>
struct Kind<float> {
    static bool read(Reader& r, float& out) {
        if (!starts_number(r.peek())) return r.fail_invalid_type("f32");
        Number n;
        std::string_view text;
        if (!r.read_number(n, text)) return false;
        switch (n.form) {
            case Number::Form::kUnsigned: out = static_cast<float>(n.unsigned_value); break;
            case Number::Form::kNegative: out = static_cast<float>(n.negative_value); break;
            case Number::Form::kDouble: out = parse_float(text); break;
        }
        return true;
    }
    static void write(Writer& w, float value) { w.f32(value); }
};

template <>
struct Kind<std::string> {
    static bool read(Reader& r, std::string& out) {
        if (r.peek() != '"') return r.fail_invalid_type("a string");
        return r.read_string(out);
    }
    static void write(Writer& w, const std::string& value) { w.string(value); }
};

template <>
struct Kind<std::filesystem::path> {
    static bool read(Reader& r, std::filesystem::path& out) {
        if (r.peek() != '"') return r.fail_invalid_type("path string");
        std::string_view text;
        if (!r.read_string(text)) return false;
        out = std::filesystem::path(text);
        return true;
    }
    static void write(Writer& w, const std::filesystem::path& value) { w.string(value.native()); }
};

// null is none; anything else is read as T.
template <class T>
struct Kind<std::optional<T>> {
    static bool read(Reader& r, std::optional<T>& out) {
        if (r.peek() == 'n') {
            out.reset();
            return r.read_null();
        }
        return Kind<T>::read(r, out.emplace());
    }
    static void write(Writer& w, const std::optional<T>& value) {
        if (value) {
            Kind<T>::write(w, *value);
        } else {
            w.null();
        }
    }
};

// A list of any length, the empty one included; null is not a list.
template <class T>
struct Kind<std::vector<T>> {
    static bool read(Reader& r, std::vector<T>& out) {
        if (r.peek() != '[') return r.fail_invalid_type("a sequence");
        if (!r.enter()) return false;
        out.clear();
        bool first = true;
        while (r.next_element(first)) {
            if (!Kind<T>::read(r, out.emplace_back())) return false;
        }
        return r.leave_array();
    }
    static void write(Writer& w, const std::vector<T>& value) {
        w.begin_array();
        for (const T& element : value) Kind<T>::write(w, element);
        w.end_array();
    }
};

// Reads the elements of a fixed list or tuple, one call per position; too few
// fail with "invalid length {read}, expected {expecting}", too many with
// "trailing characters".
template <class Each>
bool read_fixed(Reader& r, std::size_t count, std::string_view expecting, Each&& each) {
    if (r.peek() != '[') return r.fail_invalid_type(expecting);
    if (!r.enter()) return false;
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (!r.next_element(first)) {
            if (!r.ok() || !r.leave_array()) return false;
            std::string message = "invalid length ";
            append_unsigned(message, i);
            message += ", expected ";
            message += expecting;
            return r.fail_here(message);
        }
        if (!each(i)) return false;
    }
    return r.leave_array();
}

template <std::size_t N>
struct LengthText {
    // "an array of length {N}"
    static std::string text() {
        std::string out = "an array of length ";
        append_unsigned(out, N);
        return out;
    }
};

template <class T, std::size_t N>
struct Kind<std::array<T, N>> {
    static bool read(Reader& r, std::array<T, N>& out) {
        return read_fixed(r, N, LengthText<N>::text(), [&](std::size_t i) { return Kind<T>::read(r, out[i]); });
    }
    static void write(Writer& w, const std::array<T, N>& value) {
        w.begin_array();
        for (const T& element : value) Kind<T>::write(w, element);
        w.end_array();
    }
};

template <class A, class B>
struct Kind<std::pair<A, B>> {
    static bool read(Reader& r, std::pair<A, B>& out) {
        return read_fixed(r, 2, "a tuple of size 2", [&](std::size_t i) {
            return i == 0 ? Kind<A>::read(r, out.first) : Kind<B>::read(r, out.second);
        });
    }
    static void write(Writer& w, const std::pair<A, B>& value) {
        w.begin_array();
        Kind<A>::write(w, value.first);
        Kind<B>::write(w, value.second);
        w.end_array();
    }
};

// An object read as a map from member name to value. A name given twice is not
// refused: the later value replaces the earlier.
template <class T>
struct Kind<std::map<std::string, T>> {
    static bool read(Reader& r, std::map<std::string, T>& out) {
        if (r.peek() != '{') return r.fail_invalid_type("a map");
        if (!r.enter()) return false;
        out.clear();
        bool first = true;
        std::string_view key;
        while (r.next_key(first, key)) {
            T value{};
            std::string name(key);
            if (!r.colon() || !Kind<T>::read(r, value)) return false;
            out.insert_or_assign(std::move(name), std::move(value));
        }
        return r.leave_object();
    }
    static void write(Writer& w, const std::map<std::string, T>& value) {
        w.begin_object();
        for (const auto& [name, element] : value) {
            w.key(name);
            Kind<T>::write(w, element);
        }
        w.end_object();
    }
};

// A map keyed by an unsigned integer: each member name is the decimal number
// in quotation marks, read by the integer rules.
template <std::unsigned_integral K, class T>
    requires(!std::is_same_v<K, bool>)
struct Kind<std::map<K, T>> {
    static bool read(Reader& r, std::map<K, T>& out) {
        if (r.peek() != '{') return r.fail_invalid_type("a map");
        if (!r.enter()) return false;
        out.clear();
        bool first = true;
        K key{};
        while (r.next_numeric_key(first, [&](const Number& n) { return integer_from(r, n, key); })) {
            T value{};
            if (!r.colon() || !Kind<T>::read(r, value)) return false;
            out.insert_or_assign(key, std::move(value));
        }
        return r.leave_object();
    }
    static void write(Writer& w, const std::map<K, T>& value) {
        std::string name;
        w.begin_object();
        for (const auto& [key, element] : value) {
            name.clear();
            append_unsigned(name, key);
            w.key(name);
            Kind<T>::write(w, element);
        }
        w.end_object();
    }
};

template <>
struct Kind<Value> {
    static bool read(Reader& r, Value& out) { return r.read_value(out); }
    static void write(Writer& w, const Value& value) { write_value(w, value); }
};

}  // namespace qm_json
