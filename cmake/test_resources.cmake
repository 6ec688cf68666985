# What a test suite asks of CTest when it needs more than one core, a place early in the order, or the
# machine to itself in some way; read by test_suites.cmake as it registers a program's suites.
#   set(WENDLOW_SUITE_<suite> PROCESSORS <cores> COST <seconds> [RESOURCE_LOCK <name>])
#
# The window suites (Gui*) run the real program on a virtual X server with Mesa's software rasterizer: each
# asks for the cores its processor time over its wall time shows, and its programs get as many rasterizer
# threads (LP_NUM_THREADS, set from PROCESSORS). Their COST, about their wall time on two busy cores, starts
# them first in a run without CTest's own cost data, so that they do not all start together beside the
# last unit tests. Suites that spin two cores of their own (test_support::BusyCores pins the first two of the
# process's set) take the busy_cores lock, so that they never meet on the same two cores.
set(WENDLOW_SUITE_GuiHonestSvgFont PROCESSORS 2 COST 300 RESOURCE_LOCK busy_cores)
set(WENDLOW_SUITE_SharedGridRendering PROCESSORS 2 COST 120 RESOURCE_LOCK busy_cores)
set(WENDLOW_SUITE_GuiTerminals PROCESSORS 2 COST 400)
set(WENDLOW_SUITE_GuiHostileFonts PROCESSORS 2 COST 200)
set(WENDLOW_SUITE_GuiKeys PROCESSORS 1 COST 250)
set(WENDLOW_SUITE_GuiProgram PROCESSORS 1 COST 200)
set(WENDLOW_SUITE_GuiFrame PROCESSORS 1 COST 60)
set(WENDLOW_SUITE_GuiTerminalsOnAServer PROCESSORS 1 COST 100)
set(WENDLOW_SUITE_GuiMessages PROCESSORS 1 COST 80)
set(WENDLOW_SUITE_GuiShellKeys PROCESSORS 1 COST 40)
