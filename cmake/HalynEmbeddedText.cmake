# halyn_embedded_text(<target> <file> FUNCTION|CONSTANT <qualified name>
#                     [CHECK <source>])
#
# Compiles the bytes of <file> (a path relative to the current source
# directory, or absolute) into <target>, unchanged, through a source that
# embed_text.cmake generates whenever the file changes: FUNCTION defines
# `std::string_view <name>()` returning them, CONSTANT defines the constant
# `const std::string_view <name>` viewing them, each in the namespace the
# qualified name gives; <target>'s headers declare it. This keeps a script
# in another language, or a data document, a file of its own language.
#
# CHECK names a program (its main in <source>, linked with <target> and
# seeing its src/) that every build runs once the text changes: it exits
# non-zero, and so stops the build, when the embedded text is not what the
# engine can use. The program is halyn_<source's name> and the target that
# runs it halyn_<source's name>ed.
set(HALYN_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)

function(halyn_embedded_text target file)
  cmake_parse_arguments(ARG "" "FUNCTION;CONSTANT;CHECK" "" ${ARGN})
  if(ARG_FUNCTION AND NOT ARG_CONSTANT)
    set(form FUNCTION)
    set(qualified ${ARG_FUNCTION})
  elseif(ARG_CONSTANT AND NOT ARG_FUNCTION)
    set(form CONSTANT)
    set(qualified ${ARG_CONSTANT})
  else()
    message(FATAL_ERROR "halyn_embedded_text(${target} ${file}): name either a FUNCTION or a CONSTANT")
  endif()
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE input)
  cmake_path(GET input FILENAME input_name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${input_name}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -D${form}=${qualified}
            -P ${HALYN_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${HALYN_EMBED_TEXT_SCRIPT}
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  # Each generated source keeps its array in its own anonymous namespace.
  set_source_files_properties(${output} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

  if(ARG_CHECK)
    cmake_path(GET ARG_CHECK STEM check_name)
    set(check halyn_${check_name})
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${check_name}ed.stamp)
    add_executable(${check} ${ARG_CHECK})
    target_link_libraries(${check} PRIVATE ${target})
    target_include_directories(${check} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${check}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${check}
      VERBATIM)
    add_custom_target(${check}ed ALL DEPENDS ${stamp})
  endif()
endfunction()
