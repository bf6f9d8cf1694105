# The external encoder, part of the recognition library: the library's hooks
# (deps/patches/04-vorrel-encoder-hooks.patch) call whisper_vorrel_init, _encode
# and _free, so every build of the library links this. Included from the top
# level after the library.

# binary16 <-> binary32, also used by the model forge for f16 tensors.
add_library(orlent_half_precision STATIC ${CMAKE_CURRENT_LIST_DIR}/half_precision.cc)
target_include_directories(orlent_half_precision PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(orlent_half_precision PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(orlent_vorrel STATIC ${CMAKE_CURRENT_LIST_DIR}/whisper_vorrel.cc)
target_include_directories(orlent_vorrel PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orlent_vorrel PUBLIC orlent_half_precision ${CMAKE_DL_LIBS})
set_target_properties(orlent_vorrel PROPERTIES POSITION_INDEPENDENT_CODE ON)

# PRIVATE: the library's sources see our header; programs that link the
# static library also link this one.
target_link_libraries(whisper PRIVATE orlent_vorrel)
