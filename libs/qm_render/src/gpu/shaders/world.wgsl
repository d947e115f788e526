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

fn part_colour(in: PartOut, dx: vec2<f32>, dy: vec2<f32>) -> vec3<f32> {
    let night = in.texture.y;
    let day = object_colour(in.texture.x, in.uv, dx, dy);
    let night_layer = night & 0xffffffu;
    // Read by night as well as by day: both need the same derivatives.
    let by_night = object_colour(max(night_layer, 1u) - 1u, in.uv, dx, dy);
    var own = day;
    if (frame.globe_sun.w > 0.0 && night_layer != 0u) {
        own = mix(day, by_night, frame.globe_sun.w);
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
    return out;
}

@fragment
fn fs_water(in: WaterOut) -> @location(0) vec4<f32> {
    let t = frame.wind.z;
    let band = max(f32(in.look.w) / 10.0, 0.1);
    let shallow = palette_colour(0u, in.look.y);
    let deep = palette_colour(0u, in.look.x);
    var base = deep;
    if (in.depth < band) {
        base = shallow;
    }
    let p = (in.local - in.flow * t) * 0.35;
    let ripple = sin(1.7 * p.x + sin(1.3 * p.y)) * sin(1.9 * p.y + 0.7 * t);
    if (ripple > 0.72) {
        base = mix(base, 1.35 * shallow, 0.5);
    }
    if (in.depth < 0.12) {
        base = mix(shallow, vec3<f32>(0.9, 0.9, 0.9), 0.5);
    }
    var alpha = mix(0.92, 0.55, f32(in.look.z) / 255.0);
    let winter = frame.season.w;
    if (winter > 0.0) {
        let floe = hash2(floor((in.local - 0.2 * in.flow * t) / 3.0));
        if (in.depth < 1.5 * band * winter || floe > 1.0 - 0.22 * winter) {
            base = vec3<f32>(0.78, 0.86, 0.92);
            alpha = 0.95;
        }
    }
    if (in.depth < 0.12) {
        alpha = 1.0;
    }
    let up = ground_up(in.rel);
    return vec4<f32>(cel(base, up, in.rel, shadow_at(in.rel, up)), alpha);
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
