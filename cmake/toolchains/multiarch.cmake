# Shared by the cross toolchain files: a Debian multiarch target whose libraries live in
# /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}. Without this pkg-config answers with the host's
# libcrypto and FindOpenSSL links the wrong architecture.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Programs (javac for jni.h, the code generators) come from the host; libraries and packages only
# from the target's directories.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
