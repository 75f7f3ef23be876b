# One interface target carries the language level, warnings and sanitizer flags for every target.
add_library(vantrel_options INTERFACE)
target_compile_features(vantrel_options INTERFACE cxx_std_20)
target_compile_options(vantrel_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
target_compile_definitions(vantrel_options INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
# Release builds (the package) carry the hardening Debian builds its packages with.
target_compile_options(vantrel_options INTERFACE
  $<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:-fstack-protector-strong;-D_FORTIFY_SOURCE=2>)
target_link_options(vantrel_options INTERFACE $<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)
if(VANTREL_SANITIZE AND VANTREL_TSAN)
  message(FATAL_ERROR "VANTREL_SANITIZE and VANTREL_TSAN exclude each other: build them in separate trees.")
endif()
if(VANTREL_TSAN)
  target_compile_options(vantrel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vantrel_options INTERFACE -fsanitize=thread)
endif()
# The stricter warnings of the warnings preset, every one an error there.
if(VANTREL_WARNINGS_AS_ERRORS)
  target_compile_options(vantrel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wshadow -Wconversion -Werror>)
endif()
if(VANTREL_SANITIZE)
  target_compile_options(vantrel_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vantrel_options INTERFACE -fsanitize=address,undefined)
endif()
