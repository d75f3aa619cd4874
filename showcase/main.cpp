// SPDX-License-Identifier: MIT
#include <cstdio>

#include "decoder/bitmap_decoder.h"
#include "showcase/showcase.h"

void showcase_main(int /*argument_count*/, char** /*argument_strings*/) {
    ShowcaseScene scene{};
    if (!build_scene(scene)) {
        // Without a window nothing could end the loop, and ending silently
        // with status 0 would report a failure as success.
        std::fputs(kNoDisplayMessage, stderr);
        end_program(kNoDisplayStatus);
    }
    run_animation(scene);
    release_decoded_pixels();
    end_program(0);
}

int main(int argument_count, char** argument_strings) {
    showcase_main(argument_count, argument_strings);
}
