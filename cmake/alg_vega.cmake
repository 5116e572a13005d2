# The vendored chart libraries (third_party/vega): alg_unpack_vega(DIR) takes
# the minified builds of Vega, Vega-Lite and vega-embed out of the npm
# registry's package tarballs (no network) into DIR and checks their sha256.
set(ALG_VEGA_PACKAGES
  "vega-6.4.0.tgz|vega.min.js|8f6a3587cf8d4f42c7e08120e3eb05d067e746d554e39d2dcf52acc0bd5ba28f"
  "vega-lite-6.5.0.tgz|vega-lite.min.js|83e215e84e308ee8688fa6503ba0f1cf8a3c05c0d61df2841a0b92bf86809e00"
  "vega-embed-7.5.0.tgz|vega-embed.min.js|e538a3555ac7481a8ece148524edc28928392021defe73a27933295066e1fe2b")
function(alg_unpack_vega dir)
  set(src ${PROJECT_SOURCE_DIR}/third_party/vega)
  foreach(entry IN LISTS ALG_VEGA_PACKAGES)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 tarball)
    list(GET entry 1 js)
    list(GET entry 2 want)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src}/${tarball})
    set(unpack ${dir}/${tarball}.d)
    file(REMOVE_RECURSE ${unpack})
    file(MAKE_DIRECTORY ${unpack})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${src}/${tarball} package/build/${js}
                    WORKING_DIRECTORY ${unpack} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${unpack}/package/build/${js})
      message(FATAL_ERROR "third_party/vega/${tarball}: could not take package/build/${js} out of it")
    endif()
    file(SHA256 ${unpack}/package/build/${js} got)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "third_party/vega/${tarball}: package/build/${js} has sha256 ${got}, expected ${want}")
    endif()
    configure_file(${unpack}/package/build/${js} ${dir}/${js} COPYONLY)
    file(REMOVE_RECURSE ${unpack})
  endforeach()
endfunction()
