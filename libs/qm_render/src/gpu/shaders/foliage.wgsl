// Plants, grass and litter as instances of shared meshes, and the merged far
// forest.

struct Instance {
    @location(5) position: vec3<f32>,
    @location(6) yaw: f32,
    @location(7) scale: f32,
    @location(8) tile: u32,
    @location(9) texture_base: u32,
    @location(10) phase: f32,
    @location(11) tilt: f32,
    @location(12) growth: f32,
}

struct FoliageIn {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec4<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) packed: vec4<u32>,
}

struct FoliageOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) uv: vec2<f32>,
    @location(2) normal: vec3<f32>,
    @location(3) @interpolate(flat, either) layer: u32,
    @location(4) @interpolate(flat, either) flags: u32,
    // The layer's mean colour, looked up from the same flat layer in the
    // vertex stage: a few vertices a triangle rather than every pixel.
    @location(5) @interpolate(flat, either) mean: vec3<f32>,
}

fn sway(bend: f32, vertex_phase: f32, inst: Instance) -> vec3<f32> {
    let t = frame.wind.z;
    let strength = length(frame.wind.xy);
    let wave = 0.55 + 0.45 * sin(t * (1.1 + strength) + 6.2832 * (vertex_phase + inst.phase));
    let flutter = 0.12 * strength * sin(4.7 * t + 19.0 * vertex_phase);
    let push = frame.wind.xy * (0.25 + 0.75 * frame.wind.w) * wave * 0.9;
    return vec3<f32>(push.x + flutter, -0.15 * strength * wave, push.y + flutter) * bend * inst.tilt;
}

fn place(v: FoliageIn, inst: Instance) -> vec3<f32> {
    let local = rotate_y(v.position * inst.scale * inst.growth, inst.yaw);
    let offset = sway(f32(v.packed.y) / 255.0, f32(v.packed.z) / 255.0, inst);
    return tile_place(inst.tile, inst.position) + local + offset * inst.scale;
}

@vertex
fn vs_foliage(v: FoliageIn, inst: Instance) -> FoliageOut {
    let rel = place(v, inst);
    var out: FoliageOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.uv = v.uv;
    out.normal = rotate_y(v.normal.xyz, inst.yaw);
    out.layer = inst.texture_base + v.packed.x;
    out.flags = v.packed.w;
    out.mean = mean_colour(1u, out.layer);
    return out;
}

@vertex
fn vs_foliage_shadow(v: FoliageIn, inst: Instance) -> @builtin(position) vec4<f32> {
    return shadow_clip(place(v, inst));
}

fn foliage_colour(in: FoliageOut, front: bool, dx: vec2<f32>, dy: vec2<f32>) -> vec3<f32> {
    let texel = object_texel(in.layer, in.uv);
    let size = vec2<f32>(object_sizes[in.layer].xy);
    var base = mix(palette_colour(texel.y, texel.x), in.mean, texel_fade(dx * size, dy * size));
    var normal = normalize(in.normal);
    if (!front) {
        normal = -normal;
    }
    let shadow = shadow_at(in.rel, normal);
    base = frost(base, normal, in.rel, shadow);
    if ((in.flags & 1u) != 0u) {
        base = lying_snow(base, normal, in.rel);
    }
    return cel(base, normal, in.rel, shadow);
}

// No discard here, so early depth rejection stays on for the plain draw.
@fragment
fn fs_foliage(in: FoliageOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    return vec4<f32>(foliage_colour(in, front, dpdx(in.uv), dpdy(in.uv)), 1.0);
}

@fragment
fn fs_foliage_window(in: FoliageOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    let colour = foliage_colour(in, front, dpdx(in.uv), dpdy(in.uv));
    if ((in.flags & 128u) == 0u) {
        return vec4<f32>(colour, 1.0);
    }
    return through_window(in.clip, colour);
}

struct SmallIn {
    @location(0) position: vec3<f32>,
    @location(1) colour: vec4<u32>,
}

struct SmallOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    // The blade's or piece's palette colour, looked up in the vertex stage.
    @location(1) @interpolate(flat, either) colour: vec3<f32>,
}

@vertex
fn vs_small(v: SmallIn, inst: Instance) -> SmallOut {
    var p = v.position * inst.scale;
    let c = cos(inst.tilt);
    let s = sin(inst.tilt);
    p = vec3<f32>(p.x, p.y * c - p.z * s, p.y * s + p.z * c);
    p = rotate_y(p, inst.yaw);
    let wave = 0.6 + 0.4 * sin(2.3 * frame.wind.z + 6.2832 * inst.phase);
    let push = frame.wind.xy * (0.3 + 0.7 * frame.wind.w) * wave * 0.35 * (f32(v.colour.y) / 255.0);
    let rel = tile_place(inst.tile, inst.position) + p + vec3<f32>(push.x, 0.0, push.y);
    var out: SmallOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.colour = palette_colour(v.colour.z, v.colour.x);
    return out;
}

@fragment
fn fs_small(in: SmallOut) -> @location(0) vec4<f32> {
    let normal = vec3<f32>(0.0, 1.0, 0.0);
    let shadow = shadow_at(in.rel, normal);
    let base = lying_snow(frost(in.colour, normal, in.rel, shadow), normal, in.rel);
    return vec4<f32>(cel(base, normal, in.rel, shadow), 1.0);
}

struct FarIn {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec4<f32>,
    @location(2) packed: vec4<u32>,
    @builtin(instance_index) tile: u32,
}

struct FarOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) @interpolate(flat, either) packed: vec2<u32>,
    // The mean colour of packed.x, looked up in the vertex stage.
    @location(3) @interpolate(flat, either) mean: vec3<f32>,
}

@vertex
fn vs_far(v: FarIn) -> FarOut {
    let rel = tile_place(v.tile, v.position);
    var out: FarOut;
    out.clip = frame.view_proj * vec4<f32>(rel, 1.0);
    out.rel = rel;
    out.normal = v.normal.xyz;
    out.packed = vec2<u32>(v.packed.x + 256u * v.packed.y, v.packed.z);
    out.mean = mean_colour(1u, out.packed.x);
    return out;
}

@fragment
fn fs_far(in: FarOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    var normal = normalize(in.normal);
    if (!front) {
        normal = -normal;
    }
    let shadow = shadow_at(in.rel, normal);
    var base = frost(in.mean, normal, in.rel, shadow);
    if ((in.packed.y & 1u) != 0u) {
        base = lying_snow(base, normal, in.rel);
    }
    return vec4<f32>(cel(base, normal, in.rel, shadow), 1.0);
}
