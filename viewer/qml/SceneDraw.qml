import Qt3D.Core 2.15
import Qt3D.Render 2.15

// What a camera of the 3-D scenes draws: a clear (main viewport only), the solid layer, the
// point and surfel layers with the point size from the shaders and depth test "less", and
// whatever carries no layer. Without `drawPoints`, the point layer is left out.
FrustumCulling {
    id: root

    property bool clear: false
    property bool drawRest: true
    property bool drawPoints: true
    property Layer solidLayer
    property Layer pointLayer
    property Layer surfelLayer

    ClearBuffers {
        enabled: root.clear
        buffers: ClearBuffers.ColorDepthBuffer
        clearColor: "#2d2d2d"
        NoDraw {}
    }
    LayerFilter { layers: [root.solidLayer] }
    LayerFilter {
        layers: [root.pointLayer]
        NoDraw {
            enabled: !root.drawPoints
            RenderStateSet { renderStates: [PointSize { sizeMode: PointSize.Programmable }, DepthTest { depthFunction: DepthTest.Less }] }
        }
    }
    LayerFilter {
        layers: [root.surfelLayer]
        RenderStateSet { renderStates: [PointSize { sizeMode: PointSize.Programmable }, DepthTest { depthFunction: DepthTest.Less }] }
    }
    // Entities on none of the three layers.
    LayerFilter {
        enabled: root.drawRest
        layers: [root.solidLayer, root.pointLayer, root.surfelLayer]
        filterMode: LayerFilter.DiscardAnyMatchingLayers
        RenderStateSet { renderStates: [PointSize { sizeMode: PointSize.Programmable }] }
    }
}
