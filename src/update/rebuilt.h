// A component that a delta image carries as a delta: its bytes rebuilt, as the writer
// asks for them, from the delta (read from the stream) and the base the running slot
// holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "delta/vcdiff.h"
#include "image/stream.h"

namespace update {

class Rebuilt {
  public:
    // The size bytes of component name, rebuilt from the next length bytes of stream
    // against base.
    Rebuilt(image::Stream& stream, uint32_t length, delta::Base& base, uint32_t size,
            const char* name);

    // As image::Stream::read: size bytes into data, fewer once the component is rebuilt,
    // or -1 after the message of a delta that does not rebuild it.
    ssize_t read(uint8_t* data, size_t size);
    // Once the writer has its bytes: the delta must end there, with its last window. 0, or
    // -1 after the message.
    int finish();

  private:
    // The delta's bytes: the next length bytes of the stream, no more.
    class Delta : public delta::Input {
      public:
        Delta(image::Stream& stream, uint32_t length) : stream_(stream), left_(length) {}
        ssize_t read(uint8_t* buf, size_t size) override;

      private:
        image::Stream& stream_;
        uint32_t left_;
    };

    bool next_window();

    Delta delta_;
    delta::Decoder decoder_;
    const char* name_;
    const uint8_t* window_ = nullptr;
    size_t window_left_ = 0;
    bool failed_ = false;
};

}  // namespace update
