// Characters: skinned on the GPU from the bones storage, coloured from the
// level's index and colour textures, outlined by an inverted hull.

@group(2) @binding(0) var<storage, read> bones: array<mat4x4<f32>>;
@group(3) @binding(0) var index_texture: texture_2d<u32>;
@group(3) @binding(1) var colour_texture: texture_2d<f32>;

struct CharacterIn {
    @location(0) position: vec3<f32>,
    @location(1) facet: vec4<f32>,
    @location(2) hull: vec4<f32>,
    @location(3) bone: vec4<u32>,
    @location(4) weight: vec4<f32>,
    @location(5) material: vec4<u32>,
    @location(6) uv: vec2<f32>,
    @builtin(instance_index) base: u32,
}

struct CharacterOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
    @location(3) @interpolate(flat, either) tint: vec4<f32>,
    @location(4) @interpolate(flat, either) expression: u32,
}

struct Skinned {
    rel: vec3<f32>,
    normal: vec3<f32>,
    hull: vec3<f32>,
}

fn skin(v: CharacterIn) -> Skinned {
    var m = mat4x4<f32>(vec4<f32>(0.0), vec4<f32>(0.0), vec4<f32>(0.0), vec4<f32>(0.0));
    for (var k = 0u; k < 4u; k = k + 1u) {
        m = m + bones[v.base + 1u + v.bone[k]] * v.weight[k];
    }
    var out: Skinned;
    out.rel = (m * vec4<f32>(v.position, 1.0)).xyz;
    out.normal = normalize((m * vec4<f32>(v.facet.xyz, 0.0)).xyz);
    out.hull = normalize((m * vec4<f32>(v.hull.xyz, 0.0)).xyz);
    return out;
}

@vertex
fn vs_character(v: CharacterIn) -> CharacterOut {
    let s = skin(v);
    let head = bones[v.base];
    var out: CharacterOut;
    out.clip = frame.view_proj * vec4<f32>(s.rel, 1.0);
    out.rel = s.rel;
    out.normal = s.normal;
    out.uv = v.uv;
    out.tint = head[0];
    out.expression = u32(max(floor(head[1].x), 0.0));
    return out;
}

@vertex
fn vs_character_shadow(v: CharacterIn) -> @builtin(position) vec4<f32> {
    return shadow_clip(skin(v).rel);
}

// An indexed level (index texture wider than 1 texel) holds one colour row
// per expression; a direct level stacks one square picture per expression.
fn character_colour(uv: vec2<f32>, expression: u32) -> vec3<f32> {
    let index_size = vec2<f32>(textureDimensions(index_texture));
    let colour_size = textureDimensions(colour_texture);
    if (index_size.x > 1.0) {
        let rows = max(colour_size.y, 1u);
        let row = min(expression, rows - 1u);
        let p = vec2<i32>(clamp(floor(uv * index_size), vec2<f32>(0.0), index_size - 1.0));
        let index = textureLoad(index_texture, p, 0).r;
        return textureLoad(colour_texture, vec2<i32>(i32(index), i32(row)), 0).rgb;
    }
    let side = f32(colour_size.x);
    let rows = max(colour_size.y / max(colour_size.x, 1u), 1u);
    let row = min(expression, rows - 1u);
    let p = clamp(floor(uv * side), vec2<f32>(0.0), vec2<f32>(side - 1.0));
    return textureLoad(colour_texture, vec2<i32>(p) + vec2<i32>(0, i32(row) * i32(side)), 0).rgb;
}

@fragment
fn fs_character(in: CharacterOut) -> @location(0) vec4<f32> {
    let normal = normalize(in.normal);
    let lit = cel(character_colour(in.uv, in.expression), normal, in.rel, shadow_at(in.rel, normal));
    return vec4<f32>(mix(lit, in.tint.rgb, clamp(in.tint.a, 0.0, 1.0)), 1.0);
}

struct OutlineOut {
    @builtin(position) clip: vec4<f32>,
}

// Pushes the hull one 1080p pixel out along the screen direction of its
// normal, as wide across as up.
@vertex
fn vs_outline(v: CharacterIn) -> OutlineOut {
    let s = skin(v);
    var clip = frame.view_proj * vec4<f32>(s.rel, 1.0);
    let aspect = frame.screen.z;
    let n = (frame.view_proj * vec4<f32>(s.hull, 0.0)).xy * vec2<f32>(aspect, 1.0);
    if (length(n) > 1e-6) {
        clip = vec4<f32>(clip.xy + n / length(n) * vec2<f32>(1.0 / aspect, 1.0) * frame.screen.w * clip.w, clip.zw);
    }
    var out: OutlineOut;
    out.clip = clip;
    return out;
}

// Multiplied into what lies behind by the outline pipeline's blend state.
@fragment
fn fs_outline() -> @location(0) vec4<f32> {
    return vec4<f32>(0.3, 0.3, 0.3, 1.0);
}
