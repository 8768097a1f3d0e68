# lodmake_add_module(NAME
#                    INPUT <file or target>
#                    [OUTPUT <file>]
#                    [EXPORTS <symbol>...]
#                    [ALIGN <section>=<number>...])
#
# Adds the target NAME, built by default, that converts INPUT into a module
# with lodmake::lodmake: "lodmake -eSYMBOL... -aSECTION=N... -oOUTPUT
# INPUT". INPUT is a linked ELF file (a relative name is taken from the
# current source directory; give a file made by the build by its full path)
# or a target whose file is one. OUTPUT defaults to INPUT's name with .dyn
# appended, in the current binary directory; a relative OUTPUT is taken from
# the current binary directory too. The full path of the module is left in
# the target's property LODMAKE_MODULE.
#
# The conversion runs again when INPUT or the tool itself changes, and only
# then. A conversion that fails leaves no module, so the next build tries
# again.
#
# Every value reaches the tool as written, a symbol that begins with "-"
# included, or the configuration ends naming it. Refused are a value that
# holds a line break, ";" (a quoted "a;b" given to EXPORTS is one argument;
# in a file name it would make two), "$(" (a Make variable, which Ninja
# refuses) or "$<" (a generator expression), and an empty symbol.

# Ends the configuration when VALUE, given to KEYWORD of lodmake_add_module
# NAME, would not reach the tool as written.
function(_lodmake_refuse_unsafe_value name keyword value)
  set(reason "")
  string(FIND "${value}" "$(" make_variable)
  string(FIND "${value}" "$<" generator_expression)
  if(value MATCHES "[\n\r]")
    set(reason "a line break")
  elseif(value MATCHES ";")
    set(reason "\";\", which CMake reads as the end of a list item")
  elseif(make_variable GREATER -1)
    set(reason "\"$(\", which Make reads as a variable and Ninja refuses")
  elseif(generator_expression GREATER -1)
    set(reason "\"$<\", which CMake reads as a generator expression")
  endif()
  if(reason)
    string(REPLACE "\n" "\\n" shown "${value}")
    string(REPLACE "\r" "\\r" shown "${shown}")
    message(FATAL_ERROR "lodmake_add_module(${name}): ${keyword} \"${shown}\" cannot reach lodmake unchanged: "
                        "it holds ${reason}")
  endif()
endfunction()

function(lodmake_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;OUTPUT" "EXPORTS;ALIGN")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " unknown)
    message(FATAL_ERROR "lodmake_add_module(${name}): unknown arguments: ${unknown}")
  endif()
  if(NOT arg_INPUT)
    message(FATAL_ERROR "lodmake_add_module(${name}): INPUT is required")
  endif()
  if(NOT TARGET lodmake::lodmake)
    message(FATAL_ERROR "lodmake_add_module(${name}): lodmake::lodmake is not known; call find_package(lodmake) first")
  endif()
  _lodmake_refuse_unsafe_value(${name} INPUT "${arg_INPUT}")
  _lodmake_refuse_unsafe_value(${name} OUTPUT "${arg_OUTPUT}")

  if(TARGET ${arg_INPUT})
    # A target's file, and a dependency on the target, so that the module is
    # made again whenever the target is.
    set(input "$<TARGET_FILE:${arg_INPUT}>")
    set(input_name "${arg_INPUT}")
    set(input_depends ${arg_INPUT})
  else()
    cmake_path(ABSOLUTE_PATH arg_INPUT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
               OUTPUT_VARIABLE input)
    cmake_path(GET input FILENAME input_name)
    set(input_depends "${input}")
  endif()

  if(arg_OUTPUT)
    cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
               OUTPUT_VARIABLE output)
  elseif(TARGET ${arg_INPUT})
    # The name of a target's file is known only at generation time; the
    # module is named after the target instead.
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${arg_INPUT}.dyn")
  else()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${input_name}.dyn")
  endif()

  # Each option is one word, its value joined to its letter: a value that
  # begins with "-" ("-e-W0014") is then read as the value, never as the
  # next option.
  set(options)
  foreach(symbol IN LISTS arg_EXPORTS)
    if(symbol STREQUAL "")
      message(FATAL_ERROR "lodmake_add_module(${name}): EXPORTS holds an empty symbol name")
    endif()
    _lodmake_refuse_unsafe_value(${name} EXPORTS "${symbol}")
    list(APPEND options "-e${symbol}")
  endforeach()
  foreach(alignment IN LISTS arg_ALIGN)
    _lodmake_refuse_unsafe_value(${name} ALIGN "${alignment}")
    if(NOT alignment MATCHES "^[^=]+=[0-9]+$")
      message(FATAL_ERROR "lodmake_add_module(${name}): ALIGN ${alignment} is not SECTION=NUMBER")
    endif()
    list(APPEND options "-a${alignment}")
  endforeach()

  cmake_path(GET output PARENT_PATH output_dir)
  cmake_path(GET output FILENAME output_name)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND lodmake::lodmake ${options} "-o${output}" "${input}"
    DEPENDS ${input_depends} "$<TARGET_FILE:lodmake::lodmake>"
    COMMENT "Converting ${input_name} into the module ${output_name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES LODMAKE_MODULE "${output}")
endfunction()
