// The Loom (a glowing honeycomb round campfires and lanterns at night) and
// the cloud layer. The world prelude and the post module both carry this
// text; it reads only the light storage, which both declare as `lights` and
// `light_grid`, and takes every uniform value it needs as an argument.
const LOOM_FIRE: f32 = 0.02;
const LOOM_CELL: f32 = 0.55;
const LOOM_REACH: f32 = 0.6;
const LOOM_GLOBE: f32 = 0.15;
const CLOUD_PERIOD: f32 = 8192.0;
const LOOM_PI: f32 = 3.14159265;
const MAX_CELL_LIGHTS: u32 = 16u;

// smoothstep from 1 at `a` down to 0 at `b` (a < b).
fn fall(a: f32, b: f32, x: f32) -> f32 {
    return 1.0 - smoothstep(a, b, x);
}

fn loom_colour(t: f32) -> vec3<f32> {
    return mix(vec3<f32>(1.0, 0.55, 0.12), vec3<f32>(0.95, 0.15, 0.75), clamp(t, 0.0, 1.0));
}

fn light_kind(i: u32) -> u32 {
    return u32(max(floor(lights[2u * i + 1u].w), 0.0)) % 4u;
}

fn light_seed(i: u32) -> f32 {
    return floor(lights[2u * i + 1u].w / 1024.0);
}

fn loom_light(i: u32, rel: vec3<f32>) -> f32 {
    let light = lights[2u * i];
    if (light.w <= 0.0) {
        return 0.0;
    }
    let f = 1.0 - distance(light.xyz, rel) / light.w;
    if (f <= 0.0) {
        return 0.0;
    }
    let c = lights[2u * i + 1u].rgb;
    return f * f * max(c.r, max(c.g, c.b));
}

// The light grid cell holding rel.xz, or -1 outside the grid.
fn grid_cell(xz: vec2<f32>, grid: vec4<f32>) -> i32 {
    if (grid.z <= 0.0 || grid.w <= 0.0) {
        return -1;
    }
    let g = (xz - grid.xy) / grid.z;
    if (g.x < 0.0 || g.y < 0.0 || g.x >= grid.w || g.y >= grid.w) {
        return -1;
    }
    let cell = u32(g.y) * u32(grid.w) + u32(g.x);
    if (cell >= 256u) {
        return -1;
    }
    return i32(cell);
}

// The strongest light of the cell (x), the second strongest (y) and the
// strongest one's index (z); ties keep the earlier light.
fn loom_pick(rel: vec3<f32>, grid: vec4<f32>) -> vec3<f32> {
    var result = vec3<f32>(0.0, 0.0, -1.0);
    let cell = grid_cell(rel.xz, grid);
    if (cell < 0) {
        return result;
    }
    let start = grid_word(2u * u32(cell));
    let count = min(grid_word(2u * u32(cell) + 1u), MAX_CELL_LIGHTS);
    for (var k = 0u; k < count; k = k + 1u) {
        let i = grid_word(start + k);
        let value = loom_light(i, rel);
        if (value > result.x) {
            result = vec3<f32>(value, result.x, f32(i));
        } else if (value > result.y) {
            result.y = value;
        }
    }
    return result;
}

fn loom_shown(best: f32, second: f32, sun: f32) -> f32 {
    return smoothstep(2.0, 4.0, best * LOOM_FIRE / max(sun, 1e-9)) * smoothstep(1.2, 1.8, best / max(second, 1e-6));
}

fn hex_measure(u: vec2<f32>) -> f32 {
    return max(abs(u.x), 0.5 * abs(u.x) + 0.866 * abs(u.y));
}

fn loom_noise(p: vec2<f32>) -> f32 {
    return fract(sin(dot(p, vec2<f32>(127.1, 311.7))) * 43758.5453);
}

fn loom_hash(n: f32, j: f32, seed: f32) -> vec2<f32> {
    return vec2<f32>(loom_noise(vec2<f32>(17.0 * n + 0.37 * seed, 31.0 * j + seed)),
                     loom_noise(vec2<f32>(13.0 * j + 5.0, 7.0 * n + 1.3 * seed)));
}

// The hexagonal cell of p: (p - centre, ring, place in ring). The place
// counts round the ring so the pattern repeats six times round.
fn loom_cell(p: vec2<f32>) -> vec4<f32> {
    let qf = 0.57735 * p.x - p.y / 3.0;
    let rf = 2.0 * p.y / 3.0;
    let sf = -qf - rf;
    var q = round(qf);
    var r = round(rf);
    let s = round(sf);
    let dq = abs(q - qf);
    let dr = abs(r - rf);
    let ds = abs(s - sf);
    if (dq > dr && dq > ds) {
        q = -r - s;
    } else if (dr > ds) {
        r = -q - s;
    }
    let c = vec2<f32>(1.7320508 * (q + r / 2.0), 1.5 * r);
    let ring = max(max(abs(q), abs(r)), abs(q + r));
    var j = 0.0;
    if (ring > 0.0) {
        j = round((atan2(c.y, c.x) + LOOM_PI) / (2.0 * LOOM_PI) * 6.0 * ring) % ring;
    }
    return vec4<f32>(p - c, ring, j);
}

fn ornament(kind: u32, u: vec2<f32>, w: f32) -> bool {
    let len = length(u);
    let a = atan2(u.y, u.x);
    let fold = a - round(a / 1.0471976) * 1.0471976;
    switch (kind) {
        case 0u: { return abs(len - 0.45) < w; }
        case 1u: { return len < 0.68 && len * abs(sin(fold)) < 0.8 * w; }
        case 2u: { return len < 0.2; }
        case 3u: { return abs(hex_measure(u) - 0.42) < 0.8 * w; }
        case 4u: {
            let m = max(u.y, max(dot(u, vec2<f32>(0.866, -0.5)), dot(u, vec2<f32>(-0.866, -0.5))));
            return abs(m - 0.3) < 0.8 * w;
        }
        default: {
            return abs(distance(vec2<f32>(len, 0.0), 0.42 * vec2<f32>(cos(fold), sin(fold))) - 0.16) < 0.6 * w;
        }
    }
}

fn loom_ornate(cell: vec4<f32>, seed: f32, moon: f32) -> bool {
    return loom_hash(cell.z, cell.w, seed).y < 0.2 + 0.8 * moon;
}

fn loom_lines(p: vec2<f32>, seed: f32, moon: f32, bold: f32) -> bool {
    let w = 0.05 / LOOM_CELL * (0.8 + 0.5 * moon) * bold;
    let cell = loom_cell(p);
    let u = cell.xy;
    var on = abs(hex_measure(u) - 0.866) < w;
    let h = loom_hash(cell.z, cell.w, seed);
    if (h.y < 0.2 + 0.8 * moon) {
        on = on || ornament(u32(floor(6.0 * h.x)) % 6u, u, w);
    }
    if (h.y < 1.5 * (moon - 0.6)) {
        on = on || ornament(u32(floor(97.0 * h.y)) % 6u, 2.2 * u, 2.2 * w);
    }
    return on;
}

fn loom_sphere(d: vec3<f32>) -> vec2<f32> {
    return d.xz / (1.0 + abs(d.y)) * 3.2;
}

// `cells` is a power of two (the period over 1024, 256 or 64 m), so the
// mask is the remainder from 0 to cells - 1, behind zero too: a software
// rasteriser would run the remainder as a scalar division a lane.
fn cloud_lattice(c: vec2<i32>, cells: i32) -> f32 {
    let w = c & vec2<i32>(cells - 1);
    var q = vec2<u32>(u32(w.x) * 1664525u, u32(w.y) * 1013904223u);
    q.x = q.x + q.y * 2654435761u;
    q.y = q.y ^ (q.x >> 15u);
    q.x = q.x * 2246822519u + q.y;
    return f32(q.x >> 8u) / 16777215.0;
}

// Value noise of size-metre cells that wraps at CLOUD_PERIOD.
fn cloud_noise(p: vec2<f32>, size: f32) -> f32 {
    let cells = i32(CLOUD_PERIOD / size);
    let g = p / size;
    let i = floor(g);
    let f = g - i;
    let w = f * f * (3.0 - 2.0 * f);
    let c = vec2<i32>(i32(i.x % f32(cells)), i32(i.y % f32(cells)));
    let a = cloud_lattice(c, cells);
    let b = cloud_lattice(c + vec2<i32>(1, 0), cells);
    let d = cloud_lattice(c + vec2<i32>(0, 1), cells);
    let e = cloud_lattice(c + vec2<i32>(1, 1), cells);
    return mix(mix(a, b, w.x), mix(d, e, w.x), w.y);
}

fn cloud_pattern(xz: vec2<f32>, clouds: vec4<f32>, detail: f32) -> f32 {
    let p = xz + clouds.xz;
    return 0.55 * cloud_noise(p, 1024.0) + 0.3 * cloud_noise(p, 256.0) + 0.15 * mix(0.5, cloud_noise(p, 64.0), detail);
}

fn cloud_density(xz: vec2<f32>, clouds: vec4<f32>, detail: f32) -> f32 {
    let cover = clouds.w;
    if (cover <= 0.0) {
        return 0.0;
    }
    let t = mix(0.78, 0.2, cover);
    return smoothstep(t - 0.01, t + 0.02, cloud_pattern(xz, clouds, detail));
}

fn cloud_opacity(cover: f32) -> f32 {
    return 0.6 + 0.4 * smoothstep(0.4, 0.9, cover);
}

// How much light reaches `rel` through the clouds from `to_light`.
fn cloud_light(rel: vec3<f32>, to_light: vec3<f32>, clouds: vec4<f32>) -> f32 {
    if (clouds.w <= 0.0 || to_light.y < 0.03) {
        return 1.0;
    }
    let t = max(clouds.y - rel.y, 0.0) / to_light.y;
    let xz = rel.xz + to_light.xz * t;
    return 1.0 - cloud_density(xz, clouds, 1.0) * cloud_opacity(clouds.w);
}
