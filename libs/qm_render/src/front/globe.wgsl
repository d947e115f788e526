// Shared universe globe: the sun, the planet with its continent and the three
// moons as small lit spheres over the cosmos backdrop.
//
// Vertices lie on the unit sphere of the body's own frame (x to latitude 0 /
// longitude 0, y to longitude 90, z to the north pole) and carry their cell's
// colour for each of the four seasons. The block turns them into the frame of
// the place the body is seen from (east, up, north), where the sun direction
// is given, then places them on the screen.

struct Body {
    view_proj: mat4x4<f32>,
    // radius, y offset, z offset, look (0 planet, 1 sun, 2 moon)
    globe: vec4<f32>,
    // rows east, up, north
    axes: array<vec4<f32>, 3>,
    sun: vec4<f32>,
    low: vec4<f32>,
    day: vec4<f32>,
    // season index, next season index, blend, frost weight
    season: vec4<f32>,
    // the visible field in frame units
    field: vec4<f32>,
    // surface pixels per frame unit (x, y), opacity
    pixels: vec4<f32>,
};

@group(0) @binding(0) var<uniform> body: Body;

struct Vertex {
    @location(0) position: vec3<f32>,
    @location(1) reds: vec4<f32>,
    @location(2) greens: vec4<f32>,
    @location(3) blues: vec4<f32>,
};

struct Varyings {
    @builtin(position) position: vec4<f32>,
    @location(0) normal: vec3<f32>,
    @location(1) rel: vec3<f32>,
    @location(2) @interpolate(flat, either) colour: vec3<f32>,
};

// Land (green and red not far below blue) takes a cold, pale tint in winter.
fn frost(colour: vec3<f32>, weight: f32) -> vec3<f32> {
    if (colour.g >= 0.9 * colour.b && colour.r >= 0.65 * colour.b) {
        let cold = colour * vec3<f32>(0.86, 0.98, 1.08);
        return mix(colour, mix(cold, vec3<f32>(0.58, 0.70, 0.79), 0.12 * 0.55), weight);
    }
    return colour;
}

fn season_colour(v: Vertex, index: u32) -> vec3<f32> {
    return vec3<f32>(v.reds[index], v.greens[index], v.blues[index]);
}

@vertex
fn vs_globe(v: Vertex) -> Varyings {
    let n = vec3<f32>(dot(body.axes[0].xyz, v.position), dot(body.axes[1].xyz, v.position),
                      dot(body.axes[2].xyz, v.position));
    // The point relative to the viewer: the place stands at the origin, the
    // viewer `globe.y` above it; `globe.z` lowers the far side a little.
    let rel = (n - vec3<f32>(0.0, 1.0, 0.0)) * body.globe.x - n * body.globe.z - vec3<f32>(0.0, body.globe.y, 0.0);
    let a = min(u32(body.season.x), 3u);
    let next = min(u32(body.season.y), 3u);
    let mixed = mix(season_colour(v, a), season_colour(v, next), body.season.z);
    var out: Varyings;
    out.position = body.view_proj * vec4<f32>(rel, 1.0);
    out.normal = n;
    out.rel = rel;
    out.colour = frost(pow(mixed, vec3<f32>(2.2)), body.season.w);
    return out;
}

// Sunlight on a surface facing `d` (the cosine to the sun): warm and low near
// the horizon, a red band at dusk, a faint blue night.
fn sun_light(colour: vec3<f32>, d: f32) -> vec3<f32> {
    let height = clamp(degrees(asin(clamp(d, -1.0, 1.0))) / 15.0, 0.0, 1.0);
    let sun = mix(body.low.rgb, body.day.rgb, height);
    if (d >= 0.5) {
        return colour * sun;
    }
    if (d >= 0.0) {
        return colour * sun * 0.78;
    }
    if (d > -0.1) {
        return mix(colour * 0.25, vec3<f32>(0.32, 0.17, 0.2), 0.35);
    }
    return colour * 0.1 + vec3<f32>(0.035, 0.045, 0.085);
}

// The look close to the ground: moons lit or dark, the sun unlit, the planet sunlit.
fn cel(colour: vec3<f32>, d: f32) -> vec3<f32> {
    if (body.globe.w > 1.5) {
        if (d > 0.0) {
            return colour;
        }
        return colour * 0.12;
    }
    if (body.globe.w > 0.5) {
        return colour;
    }
    return sun_light(colour, d);
}

@fragment
fn fs_globe(v: Varyings) -> @location(0) vec4<f32> {
    // Only inside the universe view's rounded field (corner radius 8).
    let p = v.position.xy / body.pixels.xy;
    let q = abs(p - body.field.xy - body.field.zw / 2.0) - body.field.zw / 2.0 + 8.0;
    if (length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) > 8.0) {
        discard;
    }
    let n = normalize(v.normal);
    let d = dot(n, body.sun.xyz);
    let near = cel(v.colour, d);
    var c = sun_light(v.colour, d);
    if (d < 0.0) {
        c = min(c, near);
    }
    // Seen from far above the ground the globe takes the plain sunlight.
    let away = acos(clamp(n.y, -1.0, 1.0)) * body.globe.x;
    return vec4<f32>(mix(near, c, smoothstep(12000.0, 20000.0, away)), body.pixels.z);
}
