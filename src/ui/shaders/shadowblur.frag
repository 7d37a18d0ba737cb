#version 440
// One pass of a shadow's Gaussian blur along `delta` (one pixel, in texture coordinates): the
// source's alpha blurred over at most 20 pixels each side, drawn in `color`. The first pass runs
// in opaque white, so that the second reads the blurred alpha and draws it in the shadow's colour.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 delta;
    float radius;
    float deviation;
    vec4 color;
};

layout(binding = 1) uniform sampler2D source;

void main()
{
    float sum = 0.0;
    float total = 0.0;
    for (int i = -20; i <= 20; ++i) {
        float x = float(i);
        if (abs(x) > radius)
            continue;
        float w = exp(-x * x / (2.0 * deviation * deviation));
        sum += w * texture(source, qt_TexCoord0 + delta * x).a;
        total += w;
    }
    float a = sum / total;
    fragColor = vec4(color.rgb * color.a, color.a) * a * qt_Opacity;
}
