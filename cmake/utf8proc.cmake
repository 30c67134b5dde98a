# utf8proc compiled from its source, as a static library, for the builds
# that have no static archive of the pinned version at hand: the macOS cross
# build, the Homebrew formula and the macOS builds in CI. Linux builds link
# Debian's libutf8proc.a instead, of the same version.
#
# ZEL_UTF8PROC_SOURCE names the source tree. The version is pinned by
# content: every file the build reads must have the SHA-256 below, those of
# utf8proc 2.8.0 (the version of Debian 12's libutf8proc-dev; Debian's patch
# touches only data/Makefile, so upstream's release and Debian's source
# package agree), so that event names are sanitised with the same Unicode
# tables on every platform. Another tree stops the configure step.
# utf8proc_data.c is not compiled on its own: utf8proc.c includes it.
#
# Defines zel_utf8proc, a static library whose users see utf8proc.h.
set(zel_utf8proc_files
  "utf8proc.c" "fdcc214d140a526b0de3ad22d816823c3e7940c017568c046e40f444060e7a51"
  "utf8proc_data.c" "57a774e8b9b5ae6b2bca3927adee178c20ffcc1986d7e2eff8f39a015f464c88"
  "utf8proc.h" "3ac6bcc03716a8af82ad91d8287186a846209b3aadab04f001004d33bdb7314e")
while(zel_utf8proc_files)
  list(POP_FRONT zel_utf8proc_files name expected)
  set(path "${ZEL_UTF8PROC_SOURCE}/${name}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "ZEL_UTF8PROC_SOURCE=${ZEL_UTF8PROC_SOURCE} has no ${name}: "
                        "give utf8proc 2.8.0's source tree (scripts/setup macos fetches it)")
  endif()
  file(SHA256 "${path}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${path} is not utf8proc 2.8.0's ${name}: SHA-256 ${actual}, "
                        "expected ${expected}")
  endif()
  # A changed file runs the check again at the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endwhile()

add_library(zel_utf8proc STATIC "${ZEL_UTF8PROC_SOURCE}/utf8proc.c")
target_include_directories(zel_utf8proc SYSTEM PUBLIC "${ZEL_UTF8PROC_SOURCE}")
target_compile_definitions(zel_utf8proc PUBLIC UTF8PROC_STATIC)
# Third-party code: its warnings are upstream's to fix, not this build's
# errors under -Werror.
target_compile_options(zel_utf8proc PRIVATE -w)
