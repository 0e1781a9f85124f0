// `DepthProbe`: what the image painter asks of a depth stream model to label a detection box with
// the depth at one of its pixels.
#pragma once

class DepthProbe {
public:
    virtual ~DepthProbe() = default;

    // Whether the model's stream runs; depths are asked for only then.
    virtual bool isRunning() const = 0;
    // The pixel whose depth the model measures on its next frames, in source pixels.
    virtual void setQueryX(int x) = 0;
    virtual void setQueryY(int y) = 0;
    // The depth the model measured at the query point on its latest frame.
    virtual int queryDepth() const = 0;
};
