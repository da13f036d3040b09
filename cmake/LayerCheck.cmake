# The layers below the interface never use Qt Gui or Widgets, so the command-line tools and
# the server run without a display. Configuring fails when one of these targets links them,
# directly or through another library; tests/layers checks the built tools with ldd as well.
set(BRIXEL_WINDOWLESS_TARGETS
    brixel_base brixel_diff brixel_docx brixel_xlsx brixel_csv
    brixel_store brixel_documents
    brixel_cloud_admin brixel-cloud brixel-pdftotext
    brixel_server_db brixel_server_command brixel_server_http brixel-server)
set(BRIXEL_DRAWING_LIBRARIES "^Qt6?::(Gui|Widgets|OpenGL|OpenGLWidgets|Pdf|PdfWidgets|PrintSupport|Svg|SvgWidgets)$")

# Code that draws without a window: it may use Qt Gui (fonts, QPainter, QPdfWriter) but never
# Qt Widgets or App, so a program without widgets can link it. Programs that write the summary
# PDF from the command line belong here too.
set(BRIXEL_GUI_TARGETS
    brixel_summary brixel_cli brixel-cli
)
set(BRIXEL_WIDGET_LIBRARIES "^Qt6?::(Widgets|OpenGLWidgets|PdfWidgets|PrintSupport|SvgWidgets)$")

# Collects into `result` every library `target` links, through the libraries that are targets.
function(brixel_linked_libraries target result)
    set(seen ${${result}})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" AND property STREQUAL "LINK_LIBRARIES")
            continue()
        endif()
        get_target_property(libraries ${target} ${property})
        if(NOT libraries)
            continue()
        endif()
        foreach(library IN LISTS libraries)
            # $<LINK_ONLY:x> and other wrappers: the name inside counts.
            string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" library "${library}")
            if(library STREQUAL "" OR library MATCHES "^\\$<" OR library IN_LIST seen)
                continue()
            endif()
            list(APPEND seen ${library})
            if(TARGET ${library})
                get_target_property(aliased ${library} ALIASED_TARGET)
                if(aliased)
                    list(APPEND seen ${aliased})
                    set(library ${aliased})
                endif()
                brixel_linked_libraries(${library} seen)
            endif()
        endforeach()
    endforeach()
    set(${result} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when `target` links, directly or through another library, a library
# matching `pattern` or App; `why` ends the message.
function(brixel_check_layer target pattern why)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "Layer check: no target ${target}")
    endif()
    set(linked)
    brixel_linked_libraries(${target} linked)
    foreach(library IN LISTS linked)
        if(library MATCHES "${pattern}" OR library STREQUAL "App")
            message(FATAL_ERROR "Layer check: ${target} links ${library}; ${why}")
        endif()
    endforeach()
endfunction()

foreach(target IN LISTS BRIXEL_WINDOWLESS_TARGETS)
    brixel_check_layer(${target} "${BRIXEL_DRAWING_LIBRARIES}"
        "the layers below the interface and the command-line tools must run without Qt Gui or Widgets")
endforeach()
foreach(target IN LISTS BRIXEL_GUI_TARGETS)
    brixel_check_layer(${target} "${BRIXEL_WIDGET_LIBRARIES}"
        "code that draws without a window may use Qt Gui but never Qt Widgets or the interface")
endforeach()
