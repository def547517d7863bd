# Gives greet.exe a version resource (the project's version, the
# packages' names) and an application manifest, which Windows shows.
# Included by CMakeLists.txt on Windows, after Packaging.cmake sets the names.
enable_language(RC)

# A Windows version has four numbers: 1.0.0 is 1,0,0,0.
string(REPLACE "." ";" greet_version_numbers "${PROJECT_VERSION}.0.0.0")
list(SUBLIST greet_version_numbers 0 4 greet_version_numbers)
list(JOIN greet_version_numbers "," greet_version_numbers)

set(greet_manifest ${PROJECT_SOURCE_DIR}/windows/greet.manifest)
set(greet_rc ${PROJECT_BINARY_DIR}/greet.rc)
configure_file(${PROJECT_SOURCE_DIR}/windows/greet.rc.in ${greet_rc} @ONLY)
set_source_files_properties(${greet_rc} PROPERTIES
    OBJECT_DEPENDS ${greet_manifest})
target_sources(greet PRIVATE ${greet_rc})

# The manifest above is the only one: MSVC's linker would add its own.
if(MSVC)
    target_link_options(greet PRIVATE /MANIFEST:NO)
endif()
