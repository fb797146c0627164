# The router's file tree: `cmake --install BUILD --prefix ROOT` puts the
# programs into ROOT/usr/sbin and wlvcmd's command files into ROOT/lib/wifi
# (where wlvcmd and qon look for them). Nothing of the simulator, the tests,
# the fuzz targets or the benchmarks is installed.
foreach(program qon wlvcmd zeqstaroam zeqac zeqdis csicap)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION usr/sbin)
    endif()
endforeach()
# The client tool is for people at the device's shell.
if(TARGET qonctl)
    install(TARGETS qonctl RUNTIME DESTINATION usr/bin)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/wlvcmd/examples/zmtcommands_vap.xml
              ${CMAKE_SOURCE_DIR}/wlvcmd/examples/zmtcommands_radio.xml
        DESTINATION lib/wifi)
