@echo off
rem Runs every Windows test of quibrel from this folder, on any Windows machine: e2e_runner.exe
rem runs each unit test program, then the end-to-end cases, which run quibrel.exe in
rem C:\VALTORIN\Mdb. It prints the bundle's version and the Windows version first, writes all it
rem prints to a log file too, and ends with the line "N passed, M failed". Exit code 0 when none
rem failed. LEEME-PRUEBAS.txt tells a tester what it needs, touches and leaves.
rem
rem   run-tests.cmd [--disposable-machine]
rem
rem The end-to-end cases refuse to run where C:\VALTORIN exists already (a real user's data may
rem be there) unless --disposable-machine says the machine's data may be lost.
rem Started by a double click, cmd runs "cmd.exe /c ""...\run-tests.cmd" ": the window closes at
rem the end unless the runner waits for a key. From a console the command line names no script.
setlocal EnableDelayedExpansion
set pause_at_end=
if /i not "!CMDCMDLINE:%~nx0=!"=="!CMDCMDLINE!" set pause_at_end=--pause-at-end
rem Past this point delayed expansion would take the "!" of a folder name for a variable's.
setlocal DisableDelayedExpansion
cd /d "%~dp0"
if not exist e2e_runner.exe goto not_extracted
e2e_runner.exe %* %pause_at_end%
exit /b %errorlevel%

:not_extracted
rem A zip opened in Explorer without extracting it starts this script alone, in a temporary
rem folder of its own.
echo No test programs beside run-tests.cmd: the zip was opened without extracting it.
echo Extract all of it first (right click on the zip, "Extract All...") and run run-tests.cmd
echo in the folder that it creates.
echo No se encuentran los programas de prueba junto a run-tests.cmd: el zip se ha abierto sin
echo extraerlo. Extraiga primero todo su contenido (clic derecho sobre el zip, "Extraer todo...")
echo y ejecute run-tests.cmd en la carpeta que se crea.
echo 0 passed, 1 failed
rem The prompt goes to the window alone: the last line of the output stays the count.
if defined pause_at_end (
  echo Pulse una tecla para cerrar esta ventana. 1>&2
  pause >nul
)
exit /b 1
