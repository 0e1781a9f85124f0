#version 130

in vec3 vertexPosition;
in vec3 vertexNormal;
in vec3 vertexColor;

uniform mat4 modelView;
uniform mat3 modelViewNormal;
uniform mat4 mvp;
uniform mat4 projectionMatrix;
uniform mat4 viewportMatrix;
uniform float pointSize;

out vec3 vPosition;
out vec3 vNormal;
out vec3 vColor;

void main()
{
    vNormal = normalize(modelViewNormal * vertexNormal);
    vPosition = vec3(modelView * vec4(vertexPosition, 1.0));
    vColor = vertexColor;
    gl_Position = mvp * vec4(vertexPosition, 1.0);
    gl_PointSize = viewportMatrix[1][1] * projectionMatrix[1][1] * pointSize / gl_Position.w;
}
