#ifdef GL_ES
precision highp float;
#endif

attribute vec3 vertexPosition;
attribute vec3 vertexNormal;
attribute vec3 vertexColor;

uniform mat4 modelView;
uniform mat3 modelViewNormal;
uniform mat4 mvp;
uniform mat4 projectionMatrix;
uniform mat4 viewportMatrix;
uniform float pointSize;

varying vec3 vPosition;
varying vec3 vNormal;
varying vec3 vColor;

void main()
{
    vNormal = normalize(modelViewNormal * vertexNormal);
    vPosition = vec3(modelView * vec4(vertexPosition, 1.0));
    vColor = vertexColor;
    gl_Position = mvp * vec4(vertexPosition, 1.0);
    gl_PointSize = viewportMatrix[1][1] * projectionMatrix[1][1] * pointSize / gl_Position.w;
}
