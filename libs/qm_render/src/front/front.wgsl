// Front vectors and spectral cosmos: every 2D front screen as instanced quads.
//
// One instance is one front primitive (rect, color, secondary, style, uv);
// style.x picks the shape. Shapes are signed distances in logical pixels
// (negative inside), anti-aliased here. Colours arrive sRGB-encoded with
// straight alpha and leave in linear light: the target is an sRGB format, so
// blending happens in linear light and the hardware encodes the result.

struct Frame {
    // width, height (logical pixels), 1, number of quiet boxes
    viewport: vec4<f32>,
    // backdrop clock, hue phase, single-pass flag, day flag
    motion: vec4<f32>,
    // boxes under which backdrop instances fade
    quiet: array<vec4<f32>, 32>,
    // the universe field box
    field: vec4<f32>,
    // universe-visible flag, interface opacity
    universe: vec4<f32>,
};

@group(0) @binding(0) var<uniform> frame: Frame;
@group(0) @binding(1) var glyphs: texture_2d<f32>;
@group(0) @binding(2) var glyph_sampler: sampler;
@group(0) @binding(3) var pictures: texture_2d<f32>;

struct Instance {
    @location(0) rect: vec4<f32>,
    @location(1) color: vec4<f32>,
    @location(2) secondary: vec4<f32>,
    @location(3) style: vec4<f32>,
    @location(4) uv: vec4<f32>,
};

struct Varyings {
    @builtin(position) position: vec4<f32>,
    @location(0) pixel: vec2<f32>,
    @location(1) @interpolate(flat, either) rect: vec4<f32>,
    @location(2) @interpolate(flat, either) color: vec4<f32>,
    @location(3) @interpolate(flat, either) secondary: vec4<f32>,
    @location(4) @interpolate(flat, either) style: vec4<f32>,
    @location(5) @interpolate(flat, either) uv: vec4<f32>,
    // color with its red, green and blue in linear light
    @location(6) @interpolate(flat, either) linear_color: vec4<f32>,
    // bit i: quiet box i lies within the fade's reach of this instance
    @location(7) @interpolate(flat, either) quiet_near: u32,
};

fn style_code(style: vec4<f32>) -> i32 {
    return i32(round(style.x));
}

// The screen box a style's shape can reach, anti-aliasing fringe included.
fn bounds(inst: Instance) -> vec4<f32> {
    let code = style_code(inst.style);
    if (code == 4) {
        let margin = inst.style.z * 0.5 + 1.5;
        let low = min(inst.rect.xy, inst.rect.zw);
        return vec4<f32>(low - margin, abs(inst.rect.zw - inst.rect.xy) + 2.0 * margin);
    }
    if (code == 11) {
        let margin = max(inst.style.z * 1.5, 1.5);
        return vec4<f32>(inst.rect.xy - margin, inst.rect.zw + 2.0 * margin);
    }
    if (code == 15) {
        let low = min(inst.rect.xy, inst.uv.xy);
        let high = max(inst.rect.xy + inst.rect.zw, inst.uv.xy + inst.uv.zw);
        return vec4<f32>(low - 1.5, high - low + 3.0);
    }
    if (code == 16) {
        let low = min(min(inst.rect.xy, inst.rect.zw), min(inst.uv.xy, inst.uv.zw));
        let high = max(max(inst.rect.xy, inst.rect.zw), max(inst.uv.xy, inst.uv.zw));
        return vec4<f32>(low - 1.5, high - low + 3.0);
    }
    if (code == 0 || code == 7) {
        return inst.rect;
    }
    return vec4<f32>(inst.rect.xy - 1.5, inst.rect.zw + 3.0);
}

// The quad's corner at `factor` (0 or 1 on each axis). A segment's quad runs
// along it, so a long slanting line covers its own width and not the whole
// box around it; every other shape fills its screen box.
fn corner(inst: Instance, factor: vec2<f32>) -> vec2<f32> {
    if (style_code(inst.style) == 4) {
        let a = inst.rect.xy;
        let b = inst.rect.zw;
        let len = length(b - a);
        if (len >= 0.0001) {
            let margin = inst.style.z * 0.5 + 1.5;
            let dir = (b - a) / len;
            let across = vec2<f32>(-dir.y, dir.x);
            return a + dir * ((len + 2.0 * margin) * factor.x - margin) + across * (margin * (2.0 * factor.y - 1.0));
        }
    }
    let box = bounds(inst);
    return box.xy + factor * box.zw;
}

// The quiet boxes that can fade a backdrop instance: those within the
// fade's 16 pixels of its screen box. Every other box leaves it at 1.
fn quiet_near(inst: Instance) -> u32 {
    return quiet_near_box(inst, bounds(inst));
}

// The same for a part of the instance's shape that lies within `box`.
fn quiet_near_box(inst: Instance, box: vec4<f32>) -> u32 {
    if (inst.style.w <= 0.5) {
        return 0u;
    }
    let reach = 17.0;
    var near = 0u;
    let count = min(u32(max(frame.viewport.w, 0.0)), 32u);
    for (var i = 0u; i < count; i = i + 1u) {
        let r = frame.quiet[i];
        if (r.x - reach < box.x + box.z && box.x < r.x + r.z + reach && r.y - reach < box.y + box.w &&
            box.y < r.y + r.w + reach) {
            near = near | (1u << i);
        }
    }
    return near;
}

fn clip_position(p: vec2<f32>) -> vec4<f32> {
    return vec4<f32>(p.x / frame.viewport.x * 2.0 - 1.0, 1.0 - p.y / frame.viewport.y * 2.0, 0.0, 1.0);
}

fn varyings(inst: Instance, p: vec2<f32>) -> Varyings {
    return varyings_near(inst, p, quiet_near(inst));
}

fn varyings_near(inst: Instance, p: vec2<f32>, near: u32) -> Varyings {
    var out: Varyings;
    out.position = clip_position(p);
    out.pixel = p;
    out.rect = inst.rect;
    out.color = inst.color;
    out.secondary = inst.secondary;
    out.style = inst.style;
    out.uv = inst.uv;
    out.linear_color = vec4<f32>(linear(inst.color.rgb), inst.color.a);
    out.quiet_near = near;
    return out;
}

const quad_corners = array<vec2<f32>, 6>(
    vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0),
    vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));

@vertex
fn vs_front(@builtin(vertex_index) vertex: u32, inst: Instance) -> Varyings {
    var factors = quad_corners;
    return varyings(inst, corner(inst, factors[vertex % 6u]));
}

// The run pipelines' strokes reach only as far as their coverage does: it
// ends 0.65 pixels outside a shape's edge (edge_alpha), so a fringe of 0.75
// keeps every pixel the full shader colours and shades far fewer that it
// would discard. The quiet boxes are chosen for the part drawn, not for the
// whole shape's box.
const stroke_fringe = 0.75;

fn box_around(a: vec2<f32>, b: vec2<f32>, c: vec2<f32>, d: vec2<f32>) -> vec4<f32> {
    let low = min(min(a, b), min(c, d));
    return vec4<f32>(low, max(max(a, b), max(c, d)) - low);
}

// Discs and segments; a ring that is not circular, whose distance is not one
// in pixels, keeps its whole box.
@vertex
fn vs_stroke(@builtin(vertex_index) vertex: u32, inst: Instance) -> Varyings {
    var factors = quad_corners;
    let f = factors[vertex % 6u];
    let code = style_code(inst.style);
    let square = abs(inst.rect.z - inst.rect.w) <= 0.0001;
    if (code == 4) {
        let a = inst.rect.xy;
        let b = inst.rect.zw;
        let len = length(b - a);
        if (len >= 0.0001) {
            let margin = inst.style.z * 0.5 + stroke_fringe;
            let dir = (b - a) / len;
            let along = dir * (len + 2.0 * margin);
            let across = vec2<f32>(-dir.y, dir.x) * margin;
            let start = a - dir * margin - across;
            let box = box_around(start, start + along, start + 2.0 * across, start + along + 2.0 * across);
            return varyings_near(inst, start + along * f.x + 2.0 * across * f.y, quiet_near_box(inst, box));
        }
    } else if (code == 2 && square) {
        let box = vec4<f32>(inst.rect.xy - stroke_fringe, inst.rect.zw + 2.0 * stroke_fringe);
        return varyings_near(inst, box.xy + f * box.zw, quiet_near_box(inst, box));
    }
    return varyings(inst, corner(inst, f));
}

// A circular ring as a band of ring_sides trapezoids between a polygon
// inside its inner edge and one around its outer edge (fringes included),
// so its empty middle is never shaded; six vertices a side. Any other
// shape takes the first six vertices for its quad and folds the rest away.
const ring_sides = 32u;

@vertex
fn vs_ring(@builtin(vertex_index) vertex: u32, inst: Instance) -> Varyings {
    var factors = quad_corners;
    let half = inst.rect.zw / 2.0;
    if (style_code(inst.style) != 3 || abs(half.x - half.y) > 0.0001) {
        if (vertex >= 6u) {
            var folded = varyings(inst, inst.rect.xy);
            return folded;
        }
        return varyings(inst, corner(inst, factors[vertex]));
    }
    let centre = inst.rect.xy + half;
    let radius = max(half.x, 0.001);
    let side = vertex / 6u;
    let f = factors[vertex % 6u];
    let step = 6.2831853 / f32(ring_sides);
    let inner = max(radius - inst.style.z - stroke_fringe, 0.0);
    let outer = (radius + stroke_fringe) / cos(step / 2.0);
    let first = vec2<f32>(cos(f32(side) * step), sin(f32(side) * step));
    let last = vec2<f32>(cos(f32(side + 1u) * step), sin(f32(side + 1u) * step));
    // Every vertex of a side finds the same boxes, whichever one is the
    // provoking vertex of its flat values.
    let box = box_around(centre + inner * first, centre + outer * first, centre + inner * last, centre + outer * last);
    let angle = (f32(side) + f.y) * step;
    let r = mix(inner, outer, f.x);
    return varyings_near(inst, centre + r * vec2<f32>(cos(angle), sin(angle)), quiet_near_box(inst, box));
}

// A glyph's atlas coordinate is linear across its quad: it is interpolated.
struct GlyphVaryings {
    @builtin(position) position: vec4<f32>,
    @location(0) coordinate: vec2<f32>,
    @location(1) @interpolate(flat, either) color: vec4<f32>,
};

@vertex
fn vs_glyph(@builtin(vertex_index) vertex: u32, inst: Instance) -> GlyphVaryings {
    var factors = quad_corners;
    let p = inst.rect.xy + factors[vertex % 6u] * inst.rect.zw;
    var out: GlyphVaryings;
    out.position = clip_position(p);
    out.coordinate = inst.uv.xy + (p - inst.rect.xy) / inst.rect.zw * inst.uv.zw;
    out.color = vec4<f32>(linear(inst.color.rgb), inst.color.a);
    return out;
}

fn linear(c: vec3<f32>) -> vec3<f32> {
    let low = c / 12.92;
    let high = pow((max(c, vec3<f32>(0.0)) + 0.055) / 1.055, vec3<f32>(2.4));
    return select(high, low, c <= vec3<f32>(0.04045));
}

// Over the quiet boxes near the instance only (the vertex stage chose them):
// the others are too far to fade it.
fn quiet_factor(p: vec2<f32>, near: u32) -> f32 {
    var value = 1.0;
    var left = near;
    loop {
        if (left == 0u) {
            break;
        }
        let i = firstTrailingBit(left);
        left = left & (left - 1u);
        let r = frame.quiet[i];
        let outside = max(max(r.xy - p, p - r.xy - r.zw), vec2<f32>(0.0));
        value = min(value, smoothstep(0.0, 16.0, length(outside)));
    }
    return value;
}

fn rounded_rect(p: vec2<f32>, box: vec4<f32>, radius: f32) -> f32 {
    let half = box.zw / 2.0;
    let r = clamp(radius, 0.0, min(half.x, half.y));
    let d = abs(p - box.xy - half) - half + r;
    return length(max(d, vec2<f32>(0.0))) + min(max(d.x, d.y), 0.0) - r;
}

fn chamfer_rect(p: vec2<f32>, box: vec4<f32>, chamfer: f32) -> f32 {
    let half = box.zw / 2.0;
    let q = abs(p - box.xy - half);
    let d_box = max(q.x - half.x, q.y - half.y);
    if (chamfer <= 0.01) {
        return d_box;
    }
    let c = min(chamfer, min(half.x, half.y));
    let d_diag = (q.x + q.y - (half.x + half.y - c)) * 0.70710678;
    return max(d_box, d_diag);
}

fn turn(q: vec2<f32>, angle: f32) -> vec2<f32> {
    let c = cos(angle);
    let s = sin(angle);
    return vec2<f32>(q.x * c - q.y * s, q.x * s + q.y * c);
}

// In the space where the box edge is at +-1.
fn regular_polygon_sd(q: vec2<f32>, n: f32, rotation: f32) -> f32 {
    let turned = turn(q, rotation);
    let angle = atan2(turned.y, turned.x);
    let sector = 6.2831853 / n;
    let local = ((angle % sector) + sector) % sector - sector / 2.0;
    return length(turned) * cos(local) - cos(sector / 2.0);
}

fn hash21(p: vec2<f32>) -> f32 {
    return fract(sin(p.x * 127.1 + p.y * 311.7) * 43758.5453123);
}

// A woven-paper tint of about +-1.3 % added to sRGB colours.
fn papyrus_grain(p: vec2<f32>, dark: f32) -> vec3<f32> {
    let warp_cell = floor(vec2<f32>(p.x * 0.055, p.y * 0.62));
    let weft_cell = floor(vec2<f32>(p.x * 0.62, p.y * 0.055));
    let tooth_cell = floor(p * 0.5);
    let warp = hash21(warp_cell) - 0.5;
    let weft = hash21(weft_cell + vec2<f32>(37.0, 19.0)) - 0.5;
    let tooth = hash21(tooth_cell + vec2<f32>(91.0, 53.0)) - 0.5;
    let weave = 0.45 * warp + 0.45 * weft + 0.25 * tooth;
    if (dark > 0.5) {
        var fleck = 0.0;
        if (hash21(warp_cell + vec2<f32>(11.0, 73.0)) > 0.94) {
            fleck = 0.012;
        }
        return vec3<f32>(0.014 * weave + fleck, 0.014 * weave + 0.8 * fleck, 0.018 * weave);
    }
    return vec3<f32>(0.016, 0.017, 0.020) * weave;
}

// The clockwise arc length from the left end of the straight top edge.
fn rounded_perimeter(p: vec2<f32>, box: vec4<f32>, radius: f32) -> f32 {
    let r = clamp(radius, 0.0, min(box.z, box.w) / 2.0);
    let local = p - box.xy;
    let x = clamp(local.x, r, box.z - r);
    let y = clamp(local.y, r, box.w - r);
    let h = box.z - 2.0 * r;
    let v = box.w - 2.0 * r;
    let a = 1.570796327 * r;
    let d = local - vec2<f32>(x, y);
    let theta = atan2(d.y, d.x);
    if (local.x < r && local.y < r) {
        return 2.0 * h + 2.0 * v + 3.0 * a + (theta + 3.141592654) * r;
    }
    if (local.x > box.z - r && local.y < r) {
        return h + (theta + 1.570796327) * r;
    }
    if (local.x > box.z - r && local.y > box.w - r) {
        return h + v + a + theta * r;
    }
    if (local.x < r && local.y > box.w - r) {
        return 2.0 * h + v + 2.0 * a + (theta - 1.570796327) * r;
    }
    let ex = min(local.x, box.z - local.x);
    let ey = min(local.y, box.w - local.y);
    if (local.y < box.w / 2.0 && ey <= ex) {
        return x - r;
    }
    if (local.x > box.z / 2.0 && ex < ey) {
        return h + a + y - r;
    }
    if (ey <= ex) {
        return h + v + 2.0 * a + box.z - r - x;
    }
    return 2.0 * h + v + 3.0 * a + box.w - r - y;
}

// The complementary error function in the Abramowitz-Stegun form; blur is
// twice the Gaussian's standard deviation.
fn shadow_coverage(d: f32, blur: f32) -> f32 {
    let z = d / max(blur * 0.707106781, 0.001);
    let t = 1.0 / (1.0 + 0.3275911 * abs(z));
    let tail = ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * exp(-z * z);
    if (z >= 0.0) {
        return tail / 2.0;
    }
    return 1.0 - tail / 2.0;
}

fn cross2(a: vec2<f32>, b: vec2<f32>) -> f32 {
    return a.x * b.y - a.y * b.x;
}

// A convex quadrilateral; degenerate edges are skipped and the winding of
// the first three distinct corners decides which side is inside.
fn quad_sd(p: vec2<f32>, corners: array<vec2<f32>, 4>) -> f32 {
    var c = corners;
    var distinct = array<vec2<f32>, 3>(c[0], c[0], c[0]);
    var found = 1u;
    for (var i = 1u; i < 4u; i = i + 1u) {
        if (found < 3u && length(c[i] - distinct[found - 1u]) >= 0.001 && length(c[i] - distinct[0]) >= 0.001) {
            distinct[found] = c[i];
            found = found + 1u;
        }
    }
    var winding = 1.0;
    if (cross2(distinct[1] - distinct[0], distinct[2] - distinct[0]) < 0.0) {
        winding = -1.0;
    }
    var sd = -1000000.0;
    for (var i = 0u; i < 4u; i = i + 1u) {
        let edge = c[(i + 1u) % 4u] - c[i];
        let len = length(edge);
        if (len < 0.001) {
            continue;
        }
        sd = max(sd, -winding * cross2(edge, p - c[i]) / len);
    }
    return sd;
}

fn field_distance(pixel: vec2<f32>) -> f32 {
    let f = frame.field;
    let k = abs(pixel - f.xy - f.zw / 2.0) - f.zw / 2.0 + 8.0;
    return length(max(k, vec2<f32>(0.0))) + min(max(k.x, k.y), 0.0);
}

// A shape's signed distance at a pixel and its colour there.
struct Shade {
    sd: f32,
    color: vec4<f32>,
}

// Styles 1, 8 and 9: chamfered boxes; a panel (style 1) filled with the
// paper's grain where asked and bordered in its second colour.
fn chamfer_box(code: i32, pixel: vec2<f32>, rect: vec4<f32>, style: vec4<f32>, uv: vec4<f32>, color: vec4<f32>,
               secondary: vec4<f32>) -> Shade {
    let chamfer = min(style.y, min(rect.z, rect.w) / 2.0);
    let sd = chamfer_rect(pixel, rect, chamfer);
    if (code != 1) {
        return Shade(sd, color);
    }
    var fill = color;
    if (uv.y > 0.5) {
        fill = vec4<f32>(clamp(color.rgb + papyrus_grain(pixel, uv.x), vec3<f32>(0.0), vec3<f32>(1.0)), color.a);
    }
    if (style.z > 0.0) {
        return Shade(sd, mix(fill, secondary, smoothstep(-style.z - 0.5, -style.z + 0.5, sd)));
    }
    return Shade(sd, fill);
}

// Style 10: a rounded box with a border of its second colour, dashed when
// the box gives a dash and gap length.
fn rounded_box(pixel: vec2<f32>, rect: vec4<f32>, style: vec4<f32>, uv: vec4<f32>, color: vec4<f32>,
               secondary: vec4<f32>) -> Shade {
    let sd = rounded_rect(pixel, rect, style.y);
    if (style.z <= 0.0) {
        return Shade(sd, color);
    }
    var border = smoothstep(-style.z - 0.5, -style.z + 0.5, sd);
    if (uv.x > 0.0 && uv.y > 0.0) {
        let period = uv.x + uv.y;
        let phase = rounded_perimeter(pixel, rect, style.y) % period;
        let to_centre = abs(phase - uv.x / 2.0);
        let dash = min(to_centre, period - to_centre) - uv.x / 2.0;
        border = border * (1.0 - smoothstep(-0.5, 0.5, dash));
    }
    return Shade(sd, mix(color, secondary, border));
}

// Style 10 whose border is solid (its box gives no dash): rounded_box's
// shade for it, step for step.
fn solid_rounded_box(pixel: vec2<f32>, rect: vec4<f32>, style: vec4<f32>, color: vec4<f32>,
                     secondary: vec4<f32>) -> Shade {
    let sd = rounded_rect(pixel, rect, style.y);
    if (style.z <= 0.0) {
        return Shade(sd, color);
    }
    let border = smoothstep(-style.z - 0.5, -style.z + 0.5, sd);
    return Shade(sd, mix(color, secondary, border));
}

// The opacity of a shape's pixel at signed distance `sd` from its edge: the
// edge smoothed over about a pixel, and a backdrop shape faded under the
// quiet boxes near it.
fn edge_alpha(sd: f32, alpha: f32, backdrop: bool, pixel: vec2<f32>, near: u32) -> f32 {
    let coverage = 1.0 - smoothstep(-0.65, 0.65, sd);
    if (backdrop) {
        return alpha * coverage * quiet_factor(pixel, near);
    }
    return alpha * coverage;
}

// The signed distance from `pixel` to the segment a-b of this width, with
// round caps or, with `butt`, caps that end where the segment ends (a
// segment of no length then covers nothing: its direction is undefined).
fn segment_sd(pixel: vec2<f32>, a: vec2<f32>, b: vec2<f32>, width: f32, butt: bool) -> f32 {
    let len = max(length(b - a), 0.0001);
    if (butt && length(b - a) < 0.0001) {
        return 1.0e6;
    }
    if (butt) {
        let dir = (b - a) / len;
        let rel = pixel - a;
        let along = dot(rel, dir);
        let across = abs(rel.x * -dir.y + rel.y * dir.x);
        return max(max(-along, along - len), across - width / 2.0);
    }
    let t = clamp(dot(pixel - a, b - a) / (len * len), 0.0, 1.0);
    return length(pixel - a - (b - a) * t) - width / 2.0;
}

@fragment
fn fs_front(v: Varyings) -> @location(0) vec4<f32> {
    let code = style_code(v.style);
    let pixel = v.pixel;
    let rect = v.rect;
    let backdrop = v.style.w > 0.5;

    if (code == 14) {
        // The field cut-out: everything but the field's rounded rectangle.
        if (field_distance(pixel) <= 8.0) {
            discard;
        }
        return vec4<f32>(linear(v.color.rgb), v.color.a);
    }
    if (frame.universe.x > 0.5 && backdrop && field_distance(pixel) > 8.0) {
        discard;
    }

    let centre = rect.xy + rect.zw / 2.0;
    let half_extent = max(rect.zw / 2.0, vec2<f32>(0.001));
    let q = (pixel - centre) / half_extent;
    var sd = -1.0;
    var color = v.color;

    switch (code) {
        case 0: {
            return vec4<f32>(linear(clamp(v.color.rgb + papyrus_grain(pixel, v.uv.x), vec3<f32>(0.0), vec3<f32>(1.0))),
                             v.color.a);
        }
        case 1, 8, 9: {
            let shade = chamfer_box(code, pixel, rect, v.style, v.uv, v.color, v.secondary);
            sd = shade.sd;
            color = shade.color;
        }
        case 10: {
            let shade = rounded_box(pixel, rect, v.style, v.uv, v.color, v.secondary);
            sd = shade.sd;
            color = shade.color;
        }
        case 15: {
            let r = v.style.y;
            let a = rounded_rect(pixel, rect, min(rect.z, rect.w) / 2.0);
            let b = rounded_rect(pixel, v.uv, r);
            let low = min(rect.xy, v.uv.xy);
            let high = max(rect.xy + rect.zw, v.uv.xy + v.uv.zw);
            let bounds_sd = rounded_rect(pixel, vec4<f32>(low, high - low), 0.0);
            let u = max(vec2<f32>(r - a, r - b), vec2<f32>(0.0));
            let joined = max(r, min(a, b)) - length(u);
            sd = min(min(a, b), max(joined, bounds_sd));
            if (v.style.z > 0.0) {
                color = mix(v.color, v.secondary, smoothstep(-v.style.z - 0.5, -v.style.z + 0.5, sd));
            }
        }
        case 16: {
            sd = quad_sd(pixel, array<vec2<f32>, 4>(rect.xy, rect.zw, v.uv.xy, v.uv.zw));
        }
        case 12: {
            let axis = vec2<f32>(v.style.y, v.style.z);
            let scale = rect.z / 24.0;
            let p = (pixel - centre) / scale;
            let tip = dot(p, axis);
            let side = abs(dot(p, vec2<f32>(-axis.y, axis.x)));
            sd = max(-tip - 6.0, (12.0 * side + 7.0 * (tip - 6.0)) / length(vec2<f32>(12.0, 7.0))) * scale;
        }
        case 13: {
            sd = rounded_rect(pixel, rect, v.style.y);
            let rel = (pixel - centre) / rect.zw;
            let turned = turn(rel, v.style.z) + 0.5;
            let texel = textureSampleLevel(pictures, glyph_sampler, v.uv.xy + turned * v.uv.zw, 0.0);
            // Filtering towards clear black texels darkens; dividing undoes it.
            color = vec4<f32>(texel.rgb / max(texel.a, 0.0001), texel.a * v.color.a);
        }
        case 11: {
            let distance = rounded_rect(pixel, rect, v.style.y);
            return vec4<f32>(linear(v.color.rgb), v.color.a * shadow_coverage(distance, v.style.z));
        }
        case 2, 3: {
            sd = (length(q) - 1.0) * min(half_extent.x, half_extent.y);
            if (code == 3) {
                sd = abs(sd + v.style.z / 2.0) - v.style.z / 2.0;
            }
        }
        case 5: {
            let radius = min(half_extent.x, half_extent.y);
            sd = regular_polygon_sd(q, max(v.style.y, 8.0), v.style.z) * radius;
            let normal = normalize(vec3<f32>(q.x, q.y, sqrt(max(0.0, 1.0 - dot(q, q)))));
            let light = normalize(vec3<f32>(v.uv.x, v.uv.y, 0.35));
            let lit = dot(normal, light);
            var base = v.color.rgb;
            if (v.uv.z > 0.5 && lit >= 0.0) {
                let along = dot(q, v.uv.xy);
                let across = dot(q, vec2<f32>(-v.uv.y, v.uv.x));
                if (along > -0.10 && along < 0.72 && across > -0.45 && across < 0.48 && along + 0.5 * across > 0.06) {
                    base = vec3<f32>(100.0, 107.0, 53.0) / 255.0;
                }
            }
            var band = mix(base * 0.55, vec3<f32>(48.0, 62.0, 70.0) / 255.0, 0.45);
            if (lit >= 0.45) {
                band = base;
            } else if (lit >= 0.0) {
                band = base * 0.78;
            }
            let accent_at = q - (-0.52 * v.uv.xy);
            if (v.secondary.a > 0.5 && lit < -0.05 && abs(accent_at.x) + abs(accent_at.y) < 0.28) {
                band = v.secondary.rgb;
            }
            if (sd > -max(v.uv.w, 1.0)) {
                if (frame.motion.w > 0.5) {
                    band = vec3<f32>(10.0, 26.0, 42.0) / 255.0;
                } else {
                    band = v.color.rgb * 0.30;
                }
            }
            color = vec4<f32>(band, v.color.a);
        }
        case 6: {
            let radius = min(half_extent.x, half_extent.y);
            sd = regular_polygon_sd(q, 12.0, 0.13) * radius;
            if (sd > -1.2) {
                color = vec4<f32>(v.secondary.rgb, v.color.a);
            }
        }
        case 4: {
            sd = segment_sd(pixel, rect.xy, rect.zw, v.style.z, v.uv.x > 0.5);
        }
        case 7: {
            let coordinate = v.uv.xy + (pixel - rect.xy) / rect.zw * v.uv.zw;
            let coverage = textureSampleLevel(glyphs, glyph_sampler, coordinate, 0.0).r;
            return vec4<f32>(linear(v.color.rgb), v.color.a * coverage);
        }
        default: {}
    }

    let alpha = edge_alpha(sd, color.a, backdrop, pixel, v.quiet_near);
    if (alpha < 0.001) {
        discard;
    }
    return vec4<f32>(linear(color.rgb), alpha);
}

// The pipelines below each draw a run of instances of a few styles with only
// those styles' work: a software rasteriser runs every branch of the full
// shader above for every fragment. Each gives what the full shader gives.

// Style 0 outside the universe field rule (not a backdrop instance).
@fragment
fn fs_ground(v: Varyings) -> @location(0) vec4<f32> {
    return vec4<f32>(linear(clamp(v.color.rgb + papyrus_grain(v.pixel, v.uv.x), vec3<f32>(0.0), vec3<f32>(1.0))),
                     v.color.a);
}

// Styles 2, 3 and 4: discs, rings and segments.
@fragment
fn fs_stroke(v: Varyings) -> @location(0) vec4<f32> {
    let code = style_code(v.style);
    let pixel = v.pixel;
    let rect = v.rect;
    let backdrop = v.style.w > 0.5;
    if (frame.universe.x > 0.5 && backdrop && field_distance(pixel) > 8.0) {
        discard;
    }
    var sd = -1.0;
    if (code == 4) {
        sd = segment_sd(pixel, rect.xy, rect.zw, v.style.z, v.uv.x > 0.5);
    } else {
        let centre = rect.xy + rect.zw / 2.0;
        let half_extent = max(rect.zw / 2.0, vec2<f32>(0.001));
        let q = (pixel - centre) / half_extent;
        sd = (length(q) - 1.0) * min(half_extent.x, half_extent.y);
        if (code == 3) {
            sd = abs(sd + v.style.z / 2.0) - v.style.z / 2.0;
        }
    }
    let alpha = edge_alpha(sd, v.color.a, backdrop, pixel, v.quiet_near);
    if (alpha < 0.001) {
        discard;
    }
    return vec4<f32>(v.linear_color.rgb, alpha);
}

// The opaque ground as drawn before into the cache (of the target's size).
@group(1) @binding(0) var ground_cache: texture_2d<f32>;

@fragment
fn fs_cached_ground(v: Varyings) -> @location(0) vec4<f32> {
    return textureLoad(ground_cache, vec2<i32>(v.position.xy), 0);
}

// Styles 1, 8, 9, 10 and 11: panels, rounded boxes and their shadows.
@fragment
fn fs_panel(v: Varyings) -> @location(0) vec4<f32> {
    let code = style_code(v.style);
    let pixel = v.pixel;
    let rect = v.rect;
    let backdrop = v.style.w > 0.5;
    if (frame.universe.x > 0.5 && backdrop && field_distance(pixel) > 8.0) {
        discard;
    }
    if (code == 11) {
        let distance = rounded_rect(pixel, rect, v.style.y);
        return vec4<f32>(v.linear_color.rgb, v.color.a * shadow_coverage(distance, v.style.z));
    }
    var shade: Shade;
    if (code == 10) {
        shade = rounded_box(pixel, rect, v.style, v.uv, v.color, v.secondary);
    } else {
        shade = chamfer_box(code, pixel, rect, v.style, v.uv, v.color, v.secondary);
    }
    let sd = shade.sd;
    let color = shade.color;
    let alpha = edge_alpha(sd, color.a, backdrop, pixel, v.quiet_near);
    if (alpha < 0.001) {
        discard;
    }
    return vec4<f32>(linear(color.rgb), alpha);
}

// Style 11 of the interface: a rounded box's shadow, as fs_panel draws it.
@fragment
fn fs_shadow(v: Varyings) -> @location(0) vec4<f32> {
    let distance = rounded_rect(v.pixel, v.rect, v.style.y);
    return vec4<f32>(v.linear_color.rgb, v.color.a * shadow_coverage(distance, v.style.z));
}

// Style 10 of the interface with a solid border: fs_panel's rounded box
// without the dash, the chamfers, the shadow and the backdrop's fading, all
// of which a software rasteriser would run for every pixel of the box.
@fragment
fn fs_rounded(v: Varyings) -> @location(0) vec4<f32> {
    let shade = solid_rounded_box(v.pixel, v.rect, v.style, v.color, v.secondary);
    let alpha = edge_alpha(shade.sd, shade.color.a, false, v.pixel, v.quiet_near);
    if (alpha < 0.001) {
        discard;
    }
    return vec4<f32>(linear(shade.color.rgb), alpha);
}

// Style 13 of the interface: a picture from the sheet in its rounded box,
// as fs_front draws it, without the other shapes' work.
@fragment
fn fs_picture(v: Varyings) -> @location(0) vec4<f32> {
    let pixel = v.pixel;
    let rect = v.rect;
    let centre = rect.xy + rect.zw / 2.0;
    let sd = rounded_rect(pixel, rect, v.style.y);
    let rel = (pixel - centre) / rect.zw;
    let turned = turn(rel, v.style.z) + 0.5;
    let texel = textureSampleLevel(pictures, glyph_sampler, v.uv.xy + turned * v.uv.zw, 0.0);
    // Filtering towards clear black texels darkens; dividing undoes it.
    let color = vec4<f32>(texel.rgb / max(texel.a, 0.0001), texel.a * v.color.a);
    let alpha = edge_alpha(sd, color.a, false, pixel, v.quiet_near);
    if (alpha < 0.001) {
        discard;
    }
    return vec4<f32>(linear(color.rgb), alpha);
}

// Style 7 outside the universe field rule: glyph coverage.
@fragment
fn fs_glyph(v: GlyphVaryings) -> @location(0) vec4<f32> {
    let coverage = textureSampleLevel(glyphs, glyph_sampler, v.coordinate, 0.0).r;
    return vec4<f32>(v.color.rgb, v.color.a * coverage);
}
