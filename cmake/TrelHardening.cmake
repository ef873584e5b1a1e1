# What the compiler and linker harden, and what makes libtrelagent.so loadable on every device
# (docs/building.md, "Hardening and the shipped library").
#
# Every target:
# - full RELRO: relocations resolved at load (-z now), then their pages read-only (-z relro);
# - in optimised builds without sanitizers: _FORTIFY_SOURCE (3, or 2 where the compiler lacks the
#   __builtin_dynamic_object_size that level 3 needs, and on Android, whose NDK builds bionic's
#   fortify at 2; defined anew, so a compiler's or a packager's own definition cannot clash) and
#   -fstack-protector-strong.
# trel_shipped_library(target), for libtrelagent.so only:
# - linked with the C driver: no C++ runtime is linked, and with -z defs anything of it that the
#   code came to need fails the link (the core and the JNI layer are built without exceptions and
#   RTTI, trel_no_cxx_runtime below);
# - LOAD segments aligned to 16 KiB (max-page-size, and common-page-size to match, so the RELRO
#   end falls on a 16 KiB page too), as devices with 16 KiB pages require;
# - a GNU build id, a stack that is never executable, and no text relocation (-z text fails the
#   link on one).
# tools/check_elf.sh checks all of it on the built file (ctest label "symbols").
include(CheckCXXSourceCompiles)

check_cxx_source_compiles([[
int main() { char bytes[4]; return __builtin_dynamic_object_size(bytes, 1) == 4 ? 0 : 1; }
]] TREL_HAS_DYNAMIC_OBJECT_SIZE)
if(TREL_HAS_DYNAMIC_OBJECT_SIZE AND NOT ANDROID)
  set(TREL_FORTIFY_LEVEL 3)
else()
  set(TREL_FORTIFY_LEVEL 2)
endif()

# The build types that optimise, where _FORTIFY_SOURCE works (glibc warns without -O).
set(trel_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
if(NOT TREL_SANITIZE)
  add_compile_options("$<${trel_optimised}:-U_FORTIFY_SOURCE>"
                      "$<${trel_optimised}:-D_FORTIFY_SOURCE=${TREL_FORTIFY_LEVEL}>"
                      "$<${trel_optimised}:-fstack-protector-strong>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

# trel_no_cxx_runtime(target): the target's objects need nothing of the C++ runtime: no
# exceptions (nothing throws, nothing unwinds into the VM) and no RTTI. The objects are linked into
# the tool and the tests as well, which keep both.
function(trel_no_cxx_runtime target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

function(trel_shipped_library target)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  target_link_options(${target} PRIVATE
    LINKER:-z,max-page-size=16384 LINKER:-z,common-page-size=16384
    LINKER:--build-id=sha1 LINKER:-z,noexecstack LINKER:-z,text)
endfunction()
