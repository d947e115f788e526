// Terrain: painted ground layers, grass and litter tint, drifted snow.

struct TerrainIn {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec4<f32>,
    @location(2) layers: vec4<u32>,
    @location(3) weights: vec4<f32>,
    @location(4) extra: vec4<f32>,
    @builtin(instance_index) tile: u32,
}

struct TerrainOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) rel: vec3<f32>,
    @location(1) local: vec2<f32>,
    @location(2) normal: vec3<f32>,
    @location(3) @interpolate(flat, either) layers: vec4<u32>,
    @location(4) weights: vec4<f32>,
    @location(5) extra: vec4<f32>,
    @location(6) cover: f32,
    // The grass tint is the same for the whole frame: read once a vertex
    // rather than once a pixel.
    @location(7) @interpolate(flat, either) grass: vec3<f32>,
}

// Shelter from the packed extra.w: x in sevenths, y in thirds, z in sevenths.
fn snow_shelter(packed: f32) -> vec3<f32> {
    let bits = u32(round(clamp(packed, 0.0, 1.0) * 255.0));
    return vec3<f32>(f32(bits & 7u) / 7.0, f32((bits >> 3u) & 3u) / 3.0, f32(bits >> 5u) / 7.0);
}

// (pile height, snow cover) of a vertex.
fn snow_pile(normal: vec3<f32>, shelter: vec3<f32>) -> vec2<f32> {
    var wind = frame.wind.xy;
    let strength = length(wind);
    wind = wind / max(strength, 0.001);
    let lee = max(dot(normal.xz, wind), 0.0) * clamp(strength, 0.0, 1.0);
    let depth = frame.surface.w * (1.0 - 0.8 * shelter.z);
    let gather = 0.7 * shelter.x + 0.5 * shelter.y + 0.5 * lee;
    let height = (0.25 * depth + 0.65 * depth * depth * gather) * smoothstep(0.35, 0.65, normal.y);
    return vec2<f32>(height, min(1.0, depth * (1.0 + 0.6 * gather)));
}

// The layer a ground texel shows: the heaviest real layer, the noise added to
// every layer present so that neighbours' edge breaks up; on equal scores the
// earlier layer (the score starts at -1, so any real layer beats none).
fn pick_layer(layers: vec4<u32>, weights: vec4<f32>, noise: f32) -> u32 {
    var best = -1.0;
    var picked = NO_LAYER;
    for (var k = 0u; k < 4u; k = k + 1u) {
        if (layers[k] == NO_LAYER) {
            continue;
        }
        var score = weights[k];
        if (weights[k] > 0.0) {
            score = score + noise;
        }
        if (score > best) {
            best = score;
            picked = layers[k];
        }
    }
    return picked;
}

// pick_layer where at most one real layer weighs anything, by the same weight
// at each vertex of the triangle, and the others nothing: a weight the same at
// three vertices stays above 0 at every fragment and one of 0 stays 0, so
// that layer wins, noise or not; with none weighing anything the first real
// layer does (every score 0, the earlier kept), and with no real layer none.
fn only_layer(layers: vec4<u32>, weights: vec4<f32>) -> u32 {
    let real = layers != vec4<u32>(NO_LAYER);
    let first = select(select(select(select(NO_LAYER, layers.w, real.w), layers.z, real.z), layers.y, real.y), layers.x, real.x);
    let heavy = real & (weights > vec4<f32>(0.0));
    return select(select(select(select(first, layers.w, heavy.w), layers.z, heavy.z), layers.y, heavy.y), layers.x, heavy.x);
}

fn terrain_place(v: TerrainIn) -> vec4<f32> {
    let normal = v.normal.xyz;
    let pile = snow_pile(normal, snow_shelter(v.extra.w));
    return vec4<f32>(tile_place(v.tile, v.position + vec3<f32>(0.0, pile.x, 0.0)), pile.y);
}

@vertex
fn vs_terrain(v: TerrainIn) -> TerrainOut {
    let placed = terrain_place(v);
    var out: TerrainOut;
    out.clip = frame.view_proj * vec4<f32>(placed.xyz, 1.0);
    out.rel = placed.xyz;
    out.local = v.position.xz;
    out.normal = v.normal.xyz;
    out.layers = v.layers;
    out.weights = v.weights;
    out.extra = v.extra;
    out.cover = placed.w;
    out.grass = palette_colour(1u, u32(frame.misc.x));
    return out;
}

// The snow is raised in the shadow pass too, so it casts shadows.
@vertex
fn vs_terrain_shadow(v: TerrainIn) -> @builtin(position) vec4<f32> {
    return shadow_clip(terrain_place(v).xyz);
}

@fragment
fn fs_terrain(in: TerrainOut) -> @location(0) vec4<f32> {
    let fades = ground_fades(dpdx(in.local), dpdy(in.local));

    var picked = only_layer(in.layers, in.weights);
    if (kept(LAYER_CHOICE)) {
        // Crisp layer choice: the heaviest layer, with a little noise
        // between layers that share a texel so that their edge breaks up.
        var scale = 0.25;
        if (fades.x < 0.5) {
            scale = 16.0;
        } else if (fades.y < 0.5) {
            scale = 4.0;
        } else if (fades.z < 0.5) {
            scale = 1.0;
        }
        let noise = hash2(floor(in.local * scale)) * 0.45;
        picked = pick_layer(in.layers, in.weights, noise);
    }
    var base = ground_colour(picked, in.local, fades, picked == NO_LAYER);
    // A draw whose vertices all hold no grass cover, or no litter, has an
    // amount of 0 at every fragment, which mixes nothing in.
    if (kept(GRASS_TINT)) {
        base = mix(base, in.grass, in.extra.x * 0.45);
    }
    if (kept(GROUND_LITTER)) {
        let litter_distance = frame.shade_colour.w;
        var far = 1.0;
        if (litter_distance > 0.0) {
            far = smoothstep(0.6 * litter_distance, litter_distance, length(in.rel));
        }
        let litter = palette_colour(1u, u32(round(in.extra.z * 255.0)));
        base = mix(base, litter, in.extra.y * 0.6 * mix(0.35, 1.0, far));
    }

    // Lying snow turns the light toward the face of the ground's triangle,
    // the more the deeper it lies. Without it the weight is 0 and the mix
    // keeps the vertex normal as it is.
    var normal = normalize(in.normal);
    if (kept(LYING_SNOW)) {
        var surface_normal = normalize(cross(dpdy(in.rel), dpdx(in.rel)));
        if (surface_normal.y < 0.0) {
            surface_normal = -surface_normal;
        }
        normal = mix(normal, surface_normal, frame.surface.w);
    }
    normal = normalize(normal);
    if (normal.y < 0.0) {
        normal = -normal;
    }
    let shadow = shadow_at(in.rel, normal);
    base = snow_colour(frost(base, normal, in.rel, shadow), normal, in.rel, in.cover);
    return vec4<f32>(cel(base, normal, in.rel, shadow) + loom(in.rel, normal), 1.0);
}
