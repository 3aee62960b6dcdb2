// What each stage of an encode sees of the job that runs it. Called on any
// of the job's threads.
#pragma once

#include <string>

namespace tevarro::media {

class JobControl {
public:
    // True once the job is being torn down (stopped, or failed anywhere);
    // every loop of a stage ends then.
    virtual bool Aborted() const = 0;
    // Fails the whole job with `reason` (the first reason given wins) and
    // tears it down.
    virtual void Fail(const std::string& reason) = 0;

protected:
    ~JobControl() = default;
};

}  // namespace tevarro::media
