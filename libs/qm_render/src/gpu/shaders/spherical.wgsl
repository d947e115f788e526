// The spherical view: the flat world bent over a planet of radius globe.x.
// A point keeps its distance along the ground from the point under the camera
// and its height above sea level; near the camera nothing moves.
fn bend(rel: vec3<f32>) -> vec3<f32> {
    let r = frame.globe.x;
    let d = length(rel.xz);
    if (r <= 0.0 || d < 0.001) {
        return rel;
    }
    let h = rel.y + frame.globe.y;
    let theta = d / r;
    let s = sin(theta * 0.5);
    let k = (r + h) / r * sin(theta) / theta;
    return vec3<f32>(rel.x * k, rel.y - 2.0 * (r + h) * s * s, rel.z * k);
}

fn ground_up(rel: vec3<f32>) -> vec3<f32> {
    let r = frame.globe.x;
    if (r <= 0.0) {
        return vec3<f32>(0.0, 1.0, 0.0);
    }
    return normalize(rel + vec3<f32>(0.0, r + frame.globe.y, 0.0));
}
