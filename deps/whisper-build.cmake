# How the recognition library is built. Included by the top level right
# before the library's own directory; orlent_whisper_build_done() runs right
# after it.
#
# Portable (ORLENT_PORTABLE, the default): the programs run on any x86-64.
# ggml's CPU back end is built once per instruction-set level below, each as a
# module that ggml_backend_load_all scores against the running processor,
# loading the best one. Loadable back ends need the library shared: libwhisper,
# libggml and libggml-base sit beside the modules in ${ORLENT_PRIVATE_LIBDIR}
# (lib/orlent), in the build tree as when installed; the programs find them
# through their run path (packaging/CMakeLists.txt).
#
# Native (-DORLENT_PORTABLE=OFF): one static library for this machine's own
# processor, as fast as the compiler makes it here and nowhere else. The
# benchmarks compare the two.
#
# ORLENT_OPENBLAS (off; needs Debian's libopenblas-dev): the library's BLAS
# back end over OpenBLAS takes the encoder's large products. Measured here
# (bench/openblas.sh) it speeds the encoder up with one thread only; with two
# it makes whole runs 15-25 % slower, and the default is at least two threads
# on nearly every machine.

option(ORLENT_PORTABLE "recognition library for any x86-64, CPU kernels chosen at run time" ON)
option(ORLENT_OPENBLAS "matrix products of the recognition library through OpenBLAS" OFF)

# Installed layout, relative to the prefix: the library and its back ends.
set(ORLENT_PRIVATE_LIBDIR lib/orlent)

# The CPU levels built in the portable flavour. ggml builds every level it
# knows (fourteen on x86) unless told otherwise; these cover the processors
# sold since 2008 with the kernels that matter for Whisper's models:
#   x64          any x86-64 (SSE2)              sse42      Nehalem and small cores
#   sandybridge  AVX                            haswell    AVX2, FMA, F16C
#   alderlake    AVX2 with AVX-VNNI             skylakex   AVX-512
#   icelake      AVX-512 with VBMI, VNNI        zen4       AVX-512 with BF16 too
set(ORLENT_CPU_VARIANTS x64 sse42 sandybridge haswell alderlake skylakex icelake zen4)

set(GGML_BLAS ${ORLENT_OPENBLAS} CACHE BOOL "" FORCE)
set(GGML_BLAS_VENDOR OpenBLAS CACHE STRING "" FORCE)
if(ORLENT_PORTABLE)
  set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
  set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
  set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
  set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)
  # (deps/patches/02-cpu-variant-choice.patch)
  set(GGML_CPU_VARIANTS ${ORLENT_CPU_VARIANTS} CACHE STRING "" FORCE)
  # Relative: taken from the directory libggml was loaded from, where the
  # back ends lie beside it (deps/patches/01-backend-search-path.patch).
  set(GGML_BACKEND_DIR . CACHE PATH "" FORCE)
else()
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(GGML_NATIVE ON CACHE BOOL "" FORCE)
  set(GGML_BACKEND_DL OFF CACHE BOOL "" FORCE)
  set(GGML_CPU_ALL_VARIANTS OFF CACHE BOOL "" FORCE)
  set(GGML_CPU_VARIANTS "" CACHE STRING "" FORCE)
  set(GGML_BACKEND_DIR "" CACHE PATH "" FORCE)
endif()

# After the library's directory: our own code builds static libraries only
# (every add_library says so), the installed library finds its siblings.
function(orlent_whisper_build_done)
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  # ggml compiles in the commit of the git checkout around its source: in the
  # build tree that is our checkout, not the library's, and two builds of the
  # same library would differ by it. It gets ggml's own value outside a checkout.
  get_target_property(definitions ggml-base COMPILE_DEFINITIONS)
  list(FILTER definitions EXCLUDE REGEX "^GGML_COMMIT=")
  list(APPEND definitions [[GGML_COMMIT="unknown"]])
  set_target_properties(ggml-base PROPERTIES COMPILE_DEFINITIONS "${definitions}")
  if(ORLENT_PORTABLE)
    set(libraries whisper ggml ggml-base)
    foreach(backend ${GGML_AVAILABLE_BACKENDS})
      if(TARGET ${backend})
        list(APPEND libraries ${backend})
      endif()
    endforeach()
    set(ORLENT_WHISPER_LIBRARIES ${libraries} CACHE INTERNAL
        "the recognition library's shared objects, installed beside each other")
    # The build tree is laid out as the installed one: programs in bin/, the
    # library with its back ends in ${ORLENT_PRIVATE_LIBDIR}/. So the libraries
    # are linked with their final run path, and installing copies them as
    # they are, build ID and all.
    set_target_properties(${ORLENT_WHISPER_LIBRARIES} PROPERTIES
      INSTALL_RPATH "$ORIGIN"
      BUILD_WITH_INSTALL_RPATH ON
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${ORLENT_PRIVATE_LIBDIR})
    # Installed for the programs only: without the headers.
    set_target_properties(whisper ggml PROPERTIES PUBLIC_HEADER "")
  endif()
endfunction()
