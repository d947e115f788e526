/*
 * Builds flight route files as JSON text and takes them through two stages: parse_flight_routes
 * turns text into routes, and load_flight_routes validates them and keys them by path id.
 * Malformed text fails in the first stage and is checked by message(); well-formed routes that
 * break a rule fail in the second and are checked by text(). The string helpers supply valid
 * defaults, so a case usually spells out just the part it changes.
 */
#include "qm_formats/flight_routes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm_formats::continent {
namespace {

// A route from point 3 to point 7 over path 9 with the given nodes.
std::string route(const std::string& nodes, const std::string& points = "[3, 7]", const std::string& id = "9",
                  const std::string& prisms = "[]") {
    // Arguments are pasted in as raw JSON, so nodes and prisms must bring their own brackets. The
    // result is one route; callers add the outer array that makes it a file.
    return R"({"points": )" + points + R"(, "path": {"id": )" + id + R"(, "prisms": )" + prisms +
           R"(, "path": )" + nodes + "}}";
}

// Position and heading are raw JSON text, which lets a case give numbers that do not fit their
// fields, such as 65536 or 1.5. Travel comes first here though it is written last.
std::string node(std::uint32_t travel, std::uint32_t wait = 0, const std::string& position = "[0, 0, 0]",
                 const std::string& heading = "0") {
    return R"({"position": )" + position + R"(, "heading": )" + heading + R"(, "wait_ticks": )" +
           std::to_string(wait) + R"(, "travel_ticks": )" + std::to_string(travel) + "}";
}

// The shortest path that passes: the first node travels for 40 ticks, and the last has neither
// wait nor travel.
const std::string kTwoNodes = "[" + node(40) + ", " + node(0, 0, "[10, 5, 0]") + "]";

// The vertex list must have eight entries even though vertex_count is 3. The "w" and "extra"
// members are there to be ignored.
const std::string kPrism =
    R"({"id": 1, "vertex_count": 3, "vertices": [{"x": 0, "z": 0}, {"x": 1, "z": 0}, {"x": 0, "z": 1, "w": 2},)"
    R"( {"x": 0, "z": 0}, {"x": 0, "z": 0}, {"x": 0, "z": 0}, {"x": 0, "z": 0}, {"x": 0, "z": 0}],)"
    R"( "y_min": 0, "top": {"x": 0, "z": 0, "constant": 1, "tilt": 0}, "kind": "solid", "surface_type": 2,)"
    R"( "extra": true})";

// For text that is expected to parse. If it does not, the test is marked failed here and the
// caller gets an error whose text matches none of the expected ones.
Decoded<FlightRoutes> load(const std::string& text) {
    auto parsed = parse_flight_routes(text);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text());
    if (!parsed) return std::unexpected(FormatError("unparsed"));
    return load_flight_routes(std::move(*parsed));
}

TEST(FlightRoutes, ReadsRoutesInObjectAndArrayForm) {
    // In array form members go by position: a route is points then path, a path is id, prisms,
    // nodes, and a node is position, heading, wait, travel.
    const std::string array_form = "[[[3, 7], [9, [], [[[0, 0, 0], 0, 0, 40], [[10, 5, 0], 0, 0, 0]]]]]";
    auto from_array = parse_flight_routes(array_form);
    auto from_object = parse_flight_routes("[" + route(kTwoNodes) + "]\n");
    ASSERT_TRUE(from_array.has_value()) << from_array.error().text();
    ASSERT_TRUE(from_object.has_value()) << from_object.error().text();
    EXPECT_EQ(*from_array, *from_object);
    ASSERT_EQ(from_array->size(), 1u);
    const FlightRoute& r = from_array->front();
    EXPECT_EQ(r.points, (std::array<std::uint16_t, 2>{3, 7}));
    EXPECT_EQ(r.path.id, 9u);
    ASSERT_EQ(r.path.path.size(), 2u);
    EXPECT_EQ(r.path.path[1].position, (Vec3{10, 5, 0}));
    EXPECT_EQ(r.duration(), 40u);

    auto empty = load("[]");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(FlightRoutes, ValidationRefusesWithItsThreeTexts) {
    std::string many = "[";
    for (int i = 0; i < 1024; ++i) many += node(1) + ", ";
    const std::string longest = many + node(0) + "]";  // 1,025 nodes
    struct Case {
        std::string text;
        const char* error;
    };
    // Endpoint errors cover equal points, id 0 and a path with a prism. Node counts of 1 and 1,025
    // are refused. Timing errors cover travel on the last node, no travel on a middle one, and a
    // wait on the first or last. 1e39 is above the largest float, about 3.4e38, yet it parses and
    // is refused here with the timing text. In the last row, 4,294,967,295 + 1 overflows 32 bits.
    const std::vector<Case> cases = {
        {route(kTwoNodes, "[4, 4]"), kInvalidFlightEndpoints},
        {route(kTwoNodes, "[3, 7]", "0"), kInvalidFlightEndpoints},
        {route(kTwoNodes, "[3, 7]", "9", "[" + kPrism + "]"), kInvalidFlightEndpoints},
        {route("[" + node(0) + "]"), kInvalidFlightNodeCount},
        {route(longest), kInvalidFlightNodeCount},
        {route("[" + node(40) + ", " + node(5) + "]"), kInvalidFlightTiming},
        {route("[" + node(40) + ", " + node(0) + ", " + node(0) + "]"), kInvalidFlightTiming},
        {route("[" + node(40, 1) + ", " + node(0) + "]"), kInvalidFlightTiming},
        {route("[" + node(40) + ", " + node(0, 1) + "]"), kInvalidFlightTiming},
        {route("[" + node(40) + ", " + node(0, 0, "[0, 1e39, 0]") + "]"), kInvalidFlightTiming},
        {route("[" + node(4'294'967'295u) + ", " + node(1) + ", " + node(0) + "]"), kInvalidFlightTiming},
    };
    for (const Case& c : cases) {
        // Cut to 120 characters because one case holds 1,025 nodes.
        SCOPED_TRACE(c.text.substr(0, 120));
        auto loaded = load("[" + c.text + "]");
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().text(), c.error);
    }
}

TEST(FlightRoutes, LimitsThatStillPass) {
    std::string many = "[";
    for (int i = 0; i < 1023; ++i) many += node(1) + ", ";
    const std::string nodes_1024 = many + node(0) + "]";
    // The total is 4,294,967,294 + 1 + 0 = 4,294,967,295, the largest value 32 bits can hold.
    const std::string longest_time = "[" + node(4'294'967'294u) + ", " + node(1) + ", " + node(0) + "]";
    for (const std::string& nodes : {kTwoNodes, nodes_1024, longest_time}) {
        auto loaded = load("[" + route(nodes) + "]");
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
        EXPECT_EQ(loaded->size(), 1u);
    }
}

TEST(FlightRoutes, ALaterRouteWithTheSameIdReplacesTheEarlier) {
    const std::string other = "[" + node(80) + ", " + node(0) + "]";
    // Both routes have path id 9 and differ in points and nodes, so the checks show that the id
    // alone is the key and that the whole later route wins.
    auto loaded = load("[" + route(kTwoNodes) + ", " + route(other, "[1, 2]") + "]");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->at(9)->points, (std::array<std::uint16_t, 2>{1, 2}));
    EXPECT_EQ(loaded->at(9)->duration(), 80u);
}

TEST(FlightRoutes, MalformedFilesFailWithTheReadersWording) {
    struct Case {
        std::string text;
        std::string message;
    };
    std::string seven_vertices = kPrism;
    // The closing bracket in the pattern makes it match the eighth vertex and not the equal ones
    // before it. It depends on the exact spacing of kPrism: with no match, replace would throw.
    const std::string last = R"(, {"x": 0, "z": 0}],)";
    seven_vertices.replace(seven_vertices.find(last), last.size(), "],");
    const std::vector<Case> cases = {
        {"[" + route(kTwoNodes, "[3, 7]", "9", "[" + seven_vertices + "]") + "]",
         "invalid length 7, expected an array of length 8"},
        {"[" + route("[" + node(40, 0, "[0, 0, 0]", "65536") + ", " + node(0) + "]") + "]",
         "invalid value: integer `65536`, expected u16"},
        {"[" + route("[" + node(40, 0, "[0, 0, 0]", "1.5") + ", " + node(0) + "]") + "]",
         "invalid type: floating point `1.5`, expected u16"},
        {R"([{"points": [3, 7], "path": {"id": 1, "prisms": [], "path": []}, "speed": 1}])",
         "unknown field `speed`, expected `points` or `path`"},
        {R"([{"points": [3, 7]}])", "missing field `path`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto parsed = parse_flight_routes(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message(), c.message);
    }
}

TEST(FlightRoutes, UnlistedMembersInsidePrismsAreIgnored) {
    // Parsed without loading, since validation refuses a path that has a prism. Unlisted members
    // pass only inside prisms; on a route, "speed" is an error in the test above.
    auto parsed = parse_flight_routes("[" + route(kTwoNodes, "[3, 7]", "9", "[" + kPrism + "]") + "]");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    const tile::Prism& p = parsed->front().path.prisms.at(0);
    EXPECT_EQ(p.vertex_count, 3);
    EXPECT_EQ(p.top.constant, 1.0f);
    EXPECT_EQ(p.surface_type, 2);
    // kPrism leaves this member out, and parsing accepts that and leaves it unset.
    EXPECT_FALSE(p.switch_id);
}

}  // namespace
}  // namespace qm_formats::continent
