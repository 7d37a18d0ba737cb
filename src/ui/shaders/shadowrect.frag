#version 440
// The shadow of a rounded rectangle, computed rather than blurred: the rectangle's coverage
// convolved with a Gaussian of `deviation`, exactly across (the error function) and by a sum of
// samples down, drawn in `color`. It needs no texture and no render pass of its own.
//
// The rectangle lies at `pad` in the item (`box` its size, `corner` its radius). A border that
// is not as opaque as the fill is a ring of its own: the coverage is the outer shape at
// `borderAlpha` plus the shape inside the border (`inset` in) at the rest of `fillAlpha`.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 area;
    vec2 box;
    float pad;
    float corner;
    float deviation;
    float inset;
    float fillAlpha;
    float borderAlpha;
    vec4 color;
};

// The error function (Abramowitz and Stegun 7.1.27; at most 5e-4 off).
vec2 erf2(vec2 x)
{
    vec2 s = sign(x);
    vec2 a = abs(x);
    vec2 t = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    t *= t;
    return s - s / (t * t);
}

// The coverage across at height `y` (from the centre) of the rounded rectangle of half size `h`,
// blurred along x, at `x` from the centre.
float across(float x, float y, vec2 h, float r, float sigma)
{
    float d = min(h.y - r - abs(y), 0.0);
    float half_width = h.x - r + sqrt(max(0.0, r * r - d * d));
    vec2 edges = 0.5 + 0.5 * erf2((x + vec2(-half_width, half_width)) * (0.70710678 / sigma));
    return edges.y - edges.x;
}

// The blurred coverage at `p` (from the centre) of the rounded rectangle of half size `h`.
float coverage(vec2 p, vec2 h, float r, float sigma)
{
    if (h.x <= 0.0 || h.y <= 0.0)
        return 0.0;
    r = min(r, min(h.x, h.y));
    // Only the rows within 3 deviations of `p` count.
    float low = clamp(p.y - 3.0 * sigma, -h.y, h.y);
    float high = clamp(p.y + 3.0 * sigma, -h.y, h.y);
    const int steps = 12;
    float step = (high - low) / float(steps);
    float sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        float y = low + (float(i) + 0.5) * step;
        float dy = p.y - y;
        sum += across(p.x, y, h, r, sigma) * exp(-dy * dy / (2.0 * sigma * sigma));
    }
    return sum * step / (2.50662827 * sigma);
}

void main()
{
    vec2 h = 0.5 * box;
    vec2 p = qt_TexCoord0 * area - vec2(pad) - h;
    float a = borderAlpha * coverage(p, h, corner, deviation);
    if (inset > 0.0)
        a += (fillAlpha - borderAlpha) * coverage(p, h - vec2(inset), max(0.0, corner - inset), deviation);
    fragColor = vec4(color.rgb * color.a, color.a) * clamp(a, 0.0, 1.0) * qt_Opacity;
}
