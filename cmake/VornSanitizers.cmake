# Sanitizers for a whole build tree, chosen by the presets `sanitize`
# (address and undefined behaviour) and `tsan` (threads): the host, the tests
# and the module are instrumented alike. The metering plugin is not, because
# it runs inside clang and opt, which are not.
set(VORN_SANITIZE "" CACHE STRING
  "Sanitizers for the host, the tests and the module (-fsanitize= list, e.g. address,undefined or thread; empty: none)")

if(VORN_SANITIZE)
  set(sanitize_compile_options -fsanitize=${VORN_SANITIZE} -fno-omit-frame-pointer)
  if(VORN_SANITIZE MATCHES "undefined")
    # A report must fail the test that caused it, not scroll past.
    list(APPEND sanitize_compile_options -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${sanitize_compile_options})
  add_link_options(-fsanitize=${VORN_SANITIZE})
endif()

# Leaves `target` uninstrumented: for code loaded into programs that carry no sanitizer runtime.
function(vorn_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()
