# Warning flags and source-relative __FILE__ for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
                    -Wimplicit-fallthrough)
if(VENDARIA_WERROR)
  add_compile_options(-Werror)
endif()
# Assertion texts name files relative to the source tree, as "src/engine/DownloaderThread.cpp".
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(VENDARIA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# Qt's own locks are invisible to ThreadSanitizer unless Qt is built with it, so only the tests labelled
# `threads` (the decoder and the sink, on standard threads) are run under it.
if(VENDARIA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
