// Building parts, water, the tile overview, the globe, solids and ground arcs.

struct PartIn {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec4<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) light: vec4<f32>,
    @location(4) texture: u32,
    @location(5) night: u32,
    @builtin(instance_index) tile: u32,
}

struct PartOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) uv: vec2<f32>,
    @location(2) normal: vec4<f32>,
    @location(3) light: vec3<f32>,
    @location(4) @interpolate(flat, either) texture: vec2<u32>,
}

@vertex
fn vs_part(v: PartIn) -> PartOut {
    let rel = tile_place(v.tile, v.position);
    var out: PartOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.uv = v.uv;
    out.normal = v.normal;
    out.light = v.light.rgb;
    out.texture = vec2<u32>(v.texture, v.night);
    return out;
}

@vertex
fn vs_part_shadow(v: PartIn) -> @builtin(position) vec4<f32> {
    return shadow_clip(tile_place(v.tile, v.position));
}

// A cascade's clear under its scissor: one triangle over the whole map at
// the far end of its depth (1, what a cleared map holds).
@vertex
fn vs_cascade_clear(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(2.0 * p - 1.0, 1.0, 1.0);
}

// A part's own colour: blended toward its night texture as far as the night
// look is on; a part without one looks the same by day and by night.
fn night_look(day: vec3<f32>, by_night: vec3<f32>, night_layer: u32, amount: f32) -> vec3<f32> {
    if (amount > 0.0 && night_layer != 0u) {
        return mix(day, by_night, amount);
    }
    return day;
}

fn part_colour(in: PartOut, dx: vec2<f32>, dy: vec2<f32>) -> vec3<f32> {
    let night = in.texture.y;
    let day = object_colour(in.texture.x, in.uv, dx, dy);
    let night_layer = night & 0xffffffu;
    var own = day;
    if (kept(NIGHT_LOOK)) {
        // Read by night as well as by day: both need the same derivatives.
        let by_night = object_colour(max(night_layer, 1u) - 1u, in.uv, dx, dy);
        own = night_look(day, by_night, night_layer, frame.globe_sun.w);
    }
    let emission = f32(night >> 24u) / 255.0 * 2.0 * frame.globe_sun.w;
    if (frame.globe_low.w > 0.5) {
        return own;
    }
    let normal = normalize(in.normal.xyz);
    let shadow = shadow_at(in.rel, normal);
    let base = lying_snow(frost(own, normal, in.rel, shadow), normal, in.rel);
    let lit = cel(base, normal, in.rel, shadow);
    var woven = vec3<f32>(0.0);
    if (in.normal.w > 0.5) {
        woven = loom(in.rel, normal);
    }
    return max(max(lit, base * in.light * 1.2), own * emission) + woven;
}

@fragment
fn fs_part(in: PartOut) -> @location(0) vec4<f32> {
    return vec4<f32>(part_colour(in, dpdx(in.uv), dpdy(in.uv)), 1.0);
}

@fragment
fn fs_part_window(in: PartOut) -> @location(0) vec4<f32> {
    return through_window(in.clip, part_colour(in, dpdx(in.uv), dpdy(in.uv)));
}

struct WaterIn {
    @location(0) position: vec3<f32>,
    @location(1) look: vec4<u32>,
    @location(2) flow: vec2<f32>,
    @location(3) depth: f32,
    @builtin(instance_index) tile: u32,
}

struct WaterOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) local: vec2<f32>,
    @location(2) flow: vec2<f32>,
    @location(3) depth: f32,
    @location(4) @interpolate(flat, either) look: vec4<u32>,
    // The shallow and deep colours of the flat look, looked up in the vertex
    // stage rather than at every pixel.
    @location(5) @interpolate(flat, either) shallow: vec3<f32>,
    @location(6) @interpolate(flat, either) deep: vec3<f32>,
}

@vertex
fn vs_water(v: WaterIn) -> WaterOut {
    let rel = tile_place(v.tile, v.position);
    var out: WaterOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.local = v.position.xz;
    out.flow = v.flow;
    out.depth = v.depth;
    out.look = v.look;
    out.shallow = palette_colour(0u, v.look.y);
    out.deep = palette_colour(0u, v.look.x);
    return out;
}

// The water's colour before the light and its alpha: shallow within the
// shore band, deep beyond, ripples drifting with the flow, opaque foam in the
// last 12 cm and ice in winter.
fn water_surface(shallow: vec3<f32>, deep: vec3<f32>, look: vec4<u32>, depth: f32, local: vec2<f32>, flow: vec2<f32>,
                 t: f32, winter: f32) -> vec4<f32> {
    let band = max(f32(look.w) / 10.0, 0.1);
    var base = deep;
    if (depth < band) {
        base = shallow;
    }
    let p = (local - flow * t) * 0.35;
    let ripple = sin(1.7 * p.x + sin(1.3 * p.y)) * sin(1.9 * p.y + 0.7 * t);
    if (ripple > 0.72) {
        base = mix(base, 1.35 * shallow, 0.5);
    }
    if (depth < 0.12) {
        base = mix(shallow, vec3<f32>(0.9, 0.9, 0.9), 0.5);
    }
    var alpha = mix(0.92, 0.55, f32(look.z) / 255.0);
    if (kept(WINTER) && winter > 0.0) {
        let floe = hash2(floor((local - 0.2 * flow * t) / 3.0));
        if (depth < 1.5 * band * winter || floe > 1.0 - 0.22 * winter) {
            base = vec3<f32>(0.78, 0.86, 0.92);
            alpha = 0.95;
        }
    }
    if (depth < 0.12) {
        alpha = 1.0;
    }
    return vec4<f32>(base, alpha);
}

@fragment
fn fs_water(in: WaterOut) -> @location(0) vec4<f32> {
    let water = water_surface(in.shallow, in.deep, in.look, in.depth, in.local, in.flow, frame.wind.z, frame.season.w);
    let up = ground_up(in.rel);
    return vec4<f32>(cel(water.rgb, up, in.rel, shadow_at(in.rel, up)), water.a);
}

struct OverviewIn {
    @location(0) position: vec3<f32>,
    @location(1) red: vec4<f32>,
    @location(2) green: vec4<f32>,
    @location(3) blue: vec4<f32>,
    @builtin(instance_index) tile: u32,
}

struct OverviewOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) @interpolate(flat, either) colour: vec3<f32>,
    @location(2) direction: vec3<f32>,
}

@vertex
fn vs_overview(v: OverviewIn) -> OverviewOut {
    let rel = tile_place(v.tile, v.position);
    var out: OverviewOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.colour = overview_frost(season_srgb(v.red, v.green, v.blue));
    out.direction = vec3<f32>(0.0, 1.0, 0.0);
    return out;
}

@fragment
fn fs_overview(in: OverviewOut) -> @location(0) vec4<f32> {
    var normal = normalize(cross(dpdy(in.rel), dpdx(in.rel)));
    if (dot(normal, ground_up(in.rel)) < 0.0) {
        normal = -normal;
    }
    return vec4<f32>(cel(in.colour, normal, in.rel, 1.0), 1.0);
}

@vertex
fn vs_globe(v: OverviewIn) -> OverviewOut {
    let n = vec3<f32>(dot(frame.globe_axes[0].xyz, v.position), dot(frame.globe_axes[1].xyz, v.position),
                      dot(frame.globe_axes[2].xyz, v.position));
    let radius = frame.globe.x;
    let rel = (n - vec3<f32>(0.0, 1.0, 0.0)) * radius - n * frame.globe.z - vec3<f32>(0.0, frame.globe.y, 0.0);
    var out: OverviewOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.colour = overview_frost(season_srgb(v.red, v.green, v.blue));
    out.direction = n;
    return out;
}

@fragment
fn fs_globe(in: OverviewOut) -> @location(0) vec4<f32> {
    let n = normalize(in.direction);
    let near = cel(in.colour, n, in.rel, 1.0);
    let d = dot(n, frame.globe_sun.xyz);
    var c = globe_light(in.colour, d);
    if (d < 0.0) {
        c = min(c, near);
    }
    let away = acos(clamp(n.y, -1.0, 1.0)) * frame.globe.x;
    return vec4<f32>(mix(near, c, smoothstep(12000.0, 20000.0, away)), 1.0);
}

struct ColourIn {
    @location(0) position: vec3<f32>,
    @location(1) colour: vec4<f32>,
}

struct ColourOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) colour: vec4<f32>,
}

@vertex
fn vs_solid(v: ColourIn) -> ColourOut {
    let rel = bend(v.position);
    var out: ColourOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.colour = v.colour;
    return out;
}

@fragment
fn fs_solid(in: ColourOut) -> @location(0) vec4<f32> {
    var normal = normalize(cross(dpdy(in.rel), dpdx(in.rel)));
    if (dot(normal, -in.rel) < 0.0) {
        normal = -normal;
    }
    let lit = cel(in.colour.rgb, normal, in.rel, shadow_at(in.rel, normal));
    return vec4<f32>(mix(lit, in.colour.rgb, in.colour.a), 1.0);
}

// Drawn a little nearer the eye so the ground does not cut through the mark.
@vertex
fn vs_ground_arc(v: ColourIn) -> ColourOut {
    let rel = bend(v.position) * 0.99;
    var out: ColourOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.colour = v.colour;
    return out;
}

@fragment
fn fs_ground_arc(in: ColourOut) -> @location(0) vec4<f32> {
    return in.colour;
}

// The blend pass: the palette of every season (SEASON_PAGES rows a page)
// blended once a frame into the palette of the frame's season, one row a
// page, which palette_colour reads. One pixel a colour: x the index, y the
// page. The same mix of the same loads the pages' readers made themselves,
// so their colours stay what they were to the bit.
fn season_row(page: u32, season: f32) -> i32 {
    return i32(page * SEASON_PAGES + min(u32(max(season, 0.0)), 3u));
}

@vertex
fn vs_palette_blend(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(2.0 * p - 1.0, 0.0, 1.0);
}

@fragment
fn fs_palette_blend(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
    let index = i32(at.x);
    let page = u32(at.y);
    let a = textureLoad(palette, vec2<i32>(index, season_row(page, frame.season.x)), 0).rgb;
    let b = textureLoad(palette, vec2<i32>(index, season_row(page, frame.season.y)), 0).rgb;
    return vec4<f32>(mix(a, b, frame.season.z), 1.0);
}
