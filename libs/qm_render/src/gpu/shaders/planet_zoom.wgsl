// The planet zoom: above the air the stars show all round.
fn space_sky(sky: vec3<f32>, d: vec3<f32>) -> vec3<f32> {
    let s = post.orbit.x;
    if (s <= 0.0) {
        return sky;
    }
    return mix(sky, vec3<f32>(0.004, 0.005, 0.012) + vec3<f32>(0.9, 0.92, 1.0) * star(d), clamp(s, 0.0, 1.0));
}
