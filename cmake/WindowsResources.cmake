# The Windows program's resources, from win/echoxlat.rc.in: the version
# (the project's own, 1.01 as FILEVERSION 1,1,0,0 and as the text "1.01"),
# the product name, the copyright and licence, and the manifest of
# win/echoxlat.manifest.  windres compiles them into echoxlat.exe.

enable_language(RC)

# A leading zero would make the number octal to windres, and "08" no number.
string(REGEX REPLACE "^0+([0-9])" "\\1" minor "${PROJECT_VERSION_MINOR}")
set(rc_version "${PROJECT_VERSION_MAJOR},${minor},0,0")

# The copyright line and the licence's name come from LICENSE, as the zip
# gives it.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_name LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT licence_name OR NOT copyright)
    message(FATAL_ERROR "LICENSE gives no licence name or no copyright line")
endif()
set(rc_copyright "${copyright}. ${licence_name}, in LICENSE.txt")
set(rc_description "${PROJECT_DESCRIPTION}")
# A resource string writes a double quote twice.
foreach(text rc_copyright rc_description)
    string(REPLACE "\"" "\"\"" ${text} "${${text}}")
endforeach()

set(manifest ${PROJECT_SOURCE_DIR}/win/echoxlat.manifest)
set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/generated/echoxlat.rc)
configure_file(${PROJECT_SOURCE_DIR}/win/echoxlat.rc.in ${rc_file} @ONLY)
target_sources(echoxlat PRIVATE ${rc_file})
# windres reads the manifest, but CMake does not know it does.
set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS ${manifest})
