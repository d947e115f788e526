// The local tile viewer: an exported tile turning slowly under a fixed tilt,
// shaded by one light from the upper left.

struct Transform {
    angle: f32,   // radians about the vertical axis
    aspect: f32,  // width / height
    unused: vec2<f32>,
};

@group(0) @binding(0) var<uniform> transform: Transform;

struct Vertex {
    @location(0) position: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) colour: vec3<f32>,
};

struct Varyings {
    @builtin(position) position: vec4<f32>,
    @location(0) normal: vec3<f32>,
    @location(1) colour: vec3<f32>,
};

// The turn about the vertical axis, then the tilt towards the viewer.
fn rotate(p: vec3<f32>) -> vec3<f32> {
    let c = cos(transform.angle);
    let s = sin(transform.angle);
    let turned = vec3<f32>(p.x * c - p.z * s, p.y, p.x * s + p.z * c);
    return vec3<f32>(turned.x, 0.83 * turned.y - 0.56 * turned.z, 0.56 * turned.y + 0.83 * turned.z);
}

@vertex
fn vertex(v: Vertex) -> Varyings {
    let p = rotate(v.position);
    // A perspective with the near plane at 0.1 and the far plane at 20.
    let depth = 3.8 - p.z;
    var out: Varyings;
    out.position = vec4<f32>(p.x * 1.8 / transform.aspect, p.y * 1.8, 1.005025 * depth - 0.1005025, depth);
    out.normal = rotate(v.normal);
    out.colour = v.colour;
    return out;
}

@fragment
fn fragment(v: Varyings) -> @location(0) vec4<f32> {
    let light = normalize(vec3<f32>(-0.4, 0.8, 0.5));
    let shade = 0.35 + 0.65 * abs(dot(normalize(v.normal), light));
    return vec4<f32>(v.colour * shade, 1.0);
}
