/*
 * Tests a body's circle and a single point against a shape's horizontal outline, which is either a
 * circle or a convex polygon, and builds the polygon outline from its vertices. set_footprint
 * stores a start point, an outward unit normal and an inverse squared length for each edge, and
 * contact_test and point_test read signed distances straight from them. Both tests rely on the
 * normals pointing outward, so that a side above zero means outside that edge.
 */
#include "qm_move/shape.hpp"

#include "arith.hpp"

namespace qm_move {

using detail::root;

Contact contact_test(const Shape& shape, const ShapeEdges& edges, float x, float z, float r) {
    Contact out;
    if (shape.round) {
        const float dx = x - shape.centre_x;
        const float dz = z - shape.centre_z;
        const float d2 = dx * dx + dz * dz;
        const float reach = r + shape.radius;
        // Circles that only touch are a miss, so a hit here has a push longer than zero.
        if (d2 >= reach * reach) return out;
        const float d = root(d2);
        // Two circles with the same centre give no direction to part along. The push then goes
        // along +x with the full length of reach, and d stays out of the division.
        float ux = 1;
        float uz = 0;
        if (d != 0) {
            ux = dx / d;
            uz = dz / d;
        }
        out.hit = true;
        out.push_x = (reach - d) * ux;
        out.push_z = (reach - d) * uz;
        out.contact_x = shape.centre_x + shape.radius * ux;
        out.contact_z = shape.centre_z + shape.radius * uz;
        return out;
    }

    const std::uint32_t n = edges.size();
    // One signed distance per edge line, which limits an outline to 8 edges.
    std::array<float, 8> side{};
    bool outside = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Edge& e = edges[i];
        side[i] = (x - e.start_x) * e.normal_x + (z - e.start_z) * e.normal_z;
        // An edge line at least r away separates the two, so no later edge matters. A NaN side
        // fails this comparison and the loop goes on.
        if (r <= side[i]) return out;
        if (side[i] > 0) outside = true;
    }

    if (outside) {
        // The nearest boundary point over the edges the centre lies outside
        // of; the first edge is kept unless a later one is strictly nearer.
        bool found = false;
        float best = 0;
        float qx_best = 0;
        float qz_best = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!(side[i] > 0)) continue;
            const Edge& e = edges[i];
            const Edge& next = edges[i + 1 == n ? 0 : i + 1];
            const float ex = next.start_x - e.start_x;
            const float ez = next.start_z - e.start_z;
            // The centre projected onto the edge as a fraction of its length. The clamp to 0..1
            // turns a point past either end into the corner there.
            float t = e.inverse_length2 * ((x - e.start_x) * ex + (z - e.start_z) * ez);
            if (t < 0) t = 0;
            if (t > 1) t = 1;
            const float qx = e.start_x + ex * t;
            const float qz = e.start_z + ez * t;
            const float d2 = (x - qx) * (x - qx) + (z - qz) * (z - qz);
            if (!found || d2 < best) {
                found = true;
                best = d2;
                qx_best = qx;
                qz_best = qz;
            }
        }
        // A centre exactly on the boundary would divide by zero below, so it takes the push
        // through an edge further down.
        if (found && best != 0) {
            if (best >= r * r) return out;
            const float d = root(best);
            // With r = 6 and the centre (3, 4) away from a corner, d is 5 and f is 0.2, giving the
            // push (0.6, 0.8) of length 1.
            const float f = (r - d) / d;
            out.hit = true;
            out.push_x = (x - qx_best) * f;
            out.push_z = (z - qz_best) * f;
            out.contact_x = qx_best;
            out.contact_z = qz_best;
            return out;
        }
    }

    // Inside every edge (or on the boundary): out through the nearest edge,
    // the first one on ties. An edge whose side is -infinity or NaN is never
    // taken; when none can be, nothing is reported.
    std::uint32_t chosen = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (side[i] != side[i] || side[i] == -detail::kInfinity) continue;
        // Inside, sides are negative, so the largest is the nearest edge. With r = 0.5 and a side
        // of -0.2 the push is 0.7 long.
        if (chosen == n || side[i] > side[chosen]) chosen = i;
    }
    if (chosen == n) return out;
    const Edge& e = edges[chosen];
    out.hit = true;
    out.push_x = e.normal_x * (r - side[chosen]);
    out.push_z = e.normal_z * (r - side[chosen]);
    out.contact_x = x;
    out.contact_z = z;
    return out;
}

bool point_test(const Shape& shape, const ShapeEdges& edges, float x, float z) {
    if (shape.round) {
        const float dz = z - shape.centre_z;
        const float dx = x - shape.centre_x;
        return dz * dz + dx * dx <= shape.radius * shape.radius;
    }
    for (std::uint32_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        // The boundary counts as inside, and the negated comparison puts a NaN coordinate outside.
        if (!((x - e.start_x) * e.normal_x + (z - e.start_z) * e.normal_z <= 0)) return false;
    }
    return true;
}

// Needs at least three vertices, no two consecutive ones equal since each edge divides by its
// length, and a non-null `more` once there are more than four.
void set_footprint(Shape& shape, std::span<const Planar> v, EdgeBlock* more) {
    const std::size_t n = v.size();
    shape.vertex_count = static_cast<std::uint8_t>(n);
    shape.round = 0;
    // The turn at the first three vertices gives the winding, and w flips the normals so that they
    // point outward for either order.
    const float w = (v[1].x - v[0].x) * (v[2].z - v[0].z) > (v[1].z - v[0].z) * (v[2].x - v[0].x) ? 1.0f : -1.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const Planar& start = v[i];
        const Planar& end = v[i + 1 == n ? 0 : i + 1];
        const float dx = end.x - start.x;
        const float dz = end.z - start.z;
        const float l2 = dz * dz + dx * dx;
        const float l = root(l2);
        Edge& e = i < 4 ? shape.edges[i] : (*more)[i - 4];
        e.start_x = start.x;
        e.start_z = start.z;
        e.normal_x = dz * (w / l);
        e.normal_z = -(dx * (w / l));
        e.inverse_length2 = 1 / l2;
    }
}

}  // namespace qm_move
