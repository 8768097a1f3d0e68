# lodmake_add_module(NAME
#                    INPUT <file or target>
#                    [INPUT_FILE <file>]
#                    [OUTPUT <file>]
#                    [EXPORTS <symbol>...]
#                    [ALIGN <section>=<number>...]
#                    [OPTIONS <option>...]
#                    [DEPENDS <file or target>...]
#                    [EXCLUDE_FROM_ALL])
#
# Adds the target NAME that converts INPUT into a module with
# lodmake::lodmake: "lodmake OPTION... -eSYMBOL... -aSECTION=N... -oOUTPUT
# INPUT". The target is built by default, unless EXCLUDE_FROM_ALL is given.
#
# INPUT is a linked ELF file, or a target defined before the call:
#   - a file: a relative name is taken from the current source directory;
#     give a file made by the build by its full path, and name the target
#     that makes it in DEPENDS;
#   - an executable or a library: its file ($<TARGET_FILE>);
#   - a custom target, which has no file CMake knows of: INPUT_FILE names
#     the file it makes (an OUTPUT of a custom command it depends on, or one
#     of its BYPRODUCTS); a relative INPUT_FILE is taken from the current
#     binary directory, as a custom command's OUTPUT is. INPUT_FILE also
#     replaces the file of an executable or a library.
# With a target, the module is made after the target and again whenever the
# file changes.
#
# OUTPUT defaults to the input file's name with .dyn appended (for an
# executable or a library, the target's name), in the current binary
# directory. A relative OUTPUT is taken from the current binary directory
# too. Under a multi-configuration generator (Ninja Multi-Config, Visual
# Studio, Xcode) both go to the folder of the configuration being built,
# $<CONFIG>/ in the current binary directory, as a target's own file does;
# an absolute OUTPUT is the same file for every configuration. The full path
# of the module is left in the target's property LODMAKE_MODULE (under a
# multi-configuration generator it holds $<CONFIG>: read it with
# get_target_property and use it where generator expressions are evaluated,
# as in add_custom_command or file(GENERATE)).
#
# ALIGN numbers are read as lodmake reads them: decimal, hexadecimal after
# "0x" or "0X", octal after a leading "0". One that is not a power of two,
# or above 4294967295, ends the configuration; so does text after the
# number, which lodmake would ignore.
#
# OPTIONS are further options of the tool ("-Wlm0054", "-r"), given before
# all others. Each is one word that begins with "-": join a value to its
# letter ("-Wlm0054", not "-W lm0054"). "-o" is refused: the module's file
# is OUTPUT, which the build tracks.
#
# DEPENDS names further files and targets the conversion depends on, as
# add_custom_command's DEPENDS does. An input made by a custom command needs
# the target that runs the command there (or as INPUT): two targets that
# both depend on the file alone may each run the command, at the same time
# under "-j".
#
# The conversion runs again when the input, a file of DEPENDS or the tool
# itself changes, and only then. A conversion that fails leaves no module,
# so the next build tries again. The build says "Converting INPUT into the
# module OUTPUT", OUTPUT relative to the top binary directory when it lies
# inside it.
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

# Ends the configuration unless ALIGNMENT ("SECTION=NUMBER") is an
# alignment lodmake accepts: NUMBER read as lodmake reads it (hexadecimal
# after 0x, octal after a leading 0, else decimal), a power of two no larger
# than 4294967295.
function(_lodmake_check_alignment name alignment)
  set(syntax "is not SECTION=NUMBER (NUMBER decimal, hexadecimal after 0x or octal after a leading 0)")
  if(NOT alignment MATCHES "^[^=]+=(.*)$")
    message(FATAL_ERROR "lodmake_add_module(${name}): ALIGN ${alignment} ${syntax}")
  endif()
  set(number "${CMAKE_MATCH_1}")
  if(number MATCHES "^0[xX]([0-9a-fA-F]+)$")
    set(base 16)
  elseif(number MATCHES "^0([0-7]*)$")
    set(base 8)
  elseif(number MATCHES "^([1-9][0-9]*)$")
    set(base 10)
  else()
    message(FATAL_ERROR "lodmake_add_module(${name}): ALIGN ${alignment} ${syntax}")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" digits)
  string(LENGTH "${digits}" length)
  # Digit by digit, stopping as soon as the value passes 32 bits, so that
  # any number of digits fits CMake's 64-bit arithmetic.
  set(value 0)
  set(index 0)
  while(index LESS length)
    string(SUBSTRING "${digits}" ${index} 1 digit)
    string(FIND "0123456789abcdef" "${digit}" digit_value)
    math(EXPR value "${value} * ${base} + ${digit_value}")
    if(value GREATER 4294967295)
      message(FATAL_ERROR "lodmake_add_module(${name}): ALIGN ${alignment}: ${number} is above 4294967295, "
                          "the largest alignment")
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  math(EXPR below "${value} & (${value} - 1)")
  if(value EQUAL 0 OR NOT below EQUAL 0)
    if(number STREQUAL "${value}")
      set(shown "${number}")
    else()
      set(shown "${number} (${value})")
    endif()
    message(FATAL_ERROR "lodmake_add_module(${name}): ALIGN ${alignment}: ${shown} is not a power of two")
  endif()
endfunction()

function(lodmake_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "INPUT;INPUT_FILE;OUTPUT"
                        "EXPORTS;ALIGN;OPTIONS;DEPENDS")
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
  _lodmake_refuse_unsafe_value(${name} INPUT_FILE "${arg_INPUT_FILE}")
  _lodmake_refuse_unsafe_value(${name} OUTPUT "${arg_OUTPUT}")

  if(TARGET ${arg_INPUT})
    get_target_property(input_type ${arg_INPUT} TYPE)
    if(arg_INPUT_FILE)
      # The file the target makes, and a dependency on the target, so that
      # the module is made after it and again whenever the file changes.
      cmake_path(ABSOLUTE_PATH arg_INPUT_FILE BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
                 OUTPUT_VARIABLE input)
      cmake_path(GET input FILENAME input_name)
      set(input_depends "${input}" ${arg_INPUT})
      set(default_output "${input_name}.dyn")
    elseif(input_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|UNKNOWN_LIBRARY)$")
      # The target's file. The name of that file is known only at
      # generation time; the module is named after the target instead.
      set(input "$<TARGET_FILE:${arg_INPUT}>")
      set(input_name "${arg_INPUT}")
      set(input_depends ${arg_INPUT})
      set(default_output "${arg_INPUT}.dyn")
    else()
      if(input_type STREQUAL "UTILITY")
        set(kind "a custom target")
      else()
        set(kind "a target of type ${input_type}")
      endif()
      message(FATAL_ERROR "lodmake_add_module(${name}): INPUT ${arg_INPUT} is ${kind}, which has no file "
                          "CMake knows of: name the file it makes with INPUT_FILE <file>")
    endif()
  elseif(arg_INPUT_FILE)
    message(FATAL_ERROR "lodmake_add_module(${name}): INPUT_FILE goes with an INPUT that is a target; "
                        "${arg_INPUT} is none (a target must be defined before the call)")
  else()
    cmake_path(ABSOLUTE_PATH arg_INPUT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
               OUTPUT_VARIABLE input)
    cmake_path(GET input FILENAME input_name)
    set(input_depends "${input}")
    set(default_output "${input_name}.dyn")
  endif()

  # A relative output lies in the binary directory; under a
  # multi-configuration generator in the folder of each configuration.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(output_base "${CMAKE_CURRENT_BINARY_DIR}")
  if(multi_config)
    string(APPEND output_base "/$<CONFIG>")
  endif()
  if(arg_OUTPUT)
    set(output "${arg_OUTPUT}")
  else()
    set(output "${default_output}")
  endif()
  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${output_base}" NORMALIZE)

  # Each option is one word, its value joined to its letter: a value that
  # begins with "-" ("-e-W0014") is then read as the value, never as the
  # next option. The further options come first: one whose value is missing
  # then meets another option, never the input.
  set(options)
  foreach(option IN LISTS arg_OPTIONS)
    _lodmake_refuse_unsafe_value(${name} OPTIONS "${option}")
    if(NOT option MATCHES "^-.")
      message(FATAL_ERROR "lodmake_add_module(${name}): OPTIONS \"${option}\" is not an option (one word that "
                          "begins with \"-\"); join a value to its option's letter: -Wlm0054, not -W lm0054")
    endif()
    if(option MATCHES "^-o")
      message(FATAL_ERROR "lodmake_add_module(${name}): OPTIONS ${option}: name the module with OUTPUT, "
                          "whose file the build tracks")
    endif()
    list(APPEND options "${option}")
  endforeach()
  foreach(symbol IN LISTS arg_EXPORTS)
    if(symbol STREQUAL "")
      message(FATAL_ERROR "lodmake_add_module(${name}): EXPORTS holds an empty symbol name")
    endif()
    _lodmake_refuse_unsafe_value(${name} EXPORTS "${symbol}")
    list(APPEND options "-e${symbol}")
  endforeach()
  foreach(alignment IN LISTS arg_ALIGN)
    _lodmake_refuse_unsafe_value(${name} ALIGN "${alignment}")
    _lodmake_check_alignment(${name} "${alignment}")
    list(APPEND options "-a${alignment}")
  endforeach()

  # The message names the module as CMake names the files it makes: from
  # the top binary directory when it lies inside it.
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${output}" NORMALIZE inside)
  if(inside)
    cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown_output)
  else()
    set(shown_output "${output}")
  endif()
  set(message "Converting ${input_name} into the module ${shown_output}")
  if(multi_config)
    # A COMMENT takes no generator expressions before CMake 3.26: the
    # configuration's folder is named by a command instead.
    set(announce COMMAND "${CMAKE_COMMAND}" -E echo "${message}")
    set(comment)
  else()
    set(announce)
    set(comment COMMENT "${message}")
  endif()

  cmake_path(GET output PARENT_PATH output_dir)
  add_custom_command(
    OUTPUT "${output}"
    ${announce}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND lodmake::lodmake ${options} "-o${output}" "${input}"
    DEPENDS ${input_depends} ${arg_DEPENDS} "$<TARGET_FILE:lodmake::lodmake>"
    ${comment}
    VERBATIM)
  if(arg_EXCLUDE_FROM_ALL)
    add_custom_target(${name} DEPENDS "${output}")
  else()
    add_custom_target(${name} ALL DEPENDS "${output}")
  endif()
  set_target_properties(${name} PROPERTIES LODMAKE_MODULE "${output}")
endfunction()
