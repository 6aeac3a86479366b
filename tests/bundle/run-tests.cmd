@echo off
rem Runs every Windows test of quibrel from this folder, on any Windows machine: each unit test
rem program, then the end-to-end cases (e2e_runner.exe), which run quibrel.exe in
rem C:\VALTORIN\Mdb. Ends with one line "N passed, M failed"; exit code 0 when none failed.
rem
rem   run-tests.cmd [--disposable-machine]
rem
rem The end-to-end cases refuse to run where C:\VALTORIN exists already (a real user's data may
rem be there) unless --disposable-machine says the machine's data may be lost.
setlocal EnableDelayedExpansion
cd /d "%~dp0"
set passed=0
set failed=0
for %%t in (*_tests.exe) do (
  echo ==== %%t
  %%t
  if !errorlevel! equ 0 (
    set /a passed+=1
  ) else (
    echo FAILED: %%t, exit code !errorlevel!
    set /a failed+=1
  )
)
echo ==== e2e_runner.exe
set counts=%TEMP%\quibrel-e2e-counts-%RANDOM%%RANDOM%.txt
if exist "%counts%" del "%counts%"
e2e_runner.exe --counts "%counts%" %*
set e2e_passed=
set e2e_failed=
if exist "%counts%" (
  for /f "usebackq tokens=1,2" %%a in ("%counts%") do (
    set e2e_passed=%%a
    set e2e_failed=%%b
  )
  del "%counts%"
)
if "%e2e_failed%"=="" (
  echo FAILED: e2e_runner.exe ran no case
  set /a failed+=1
) else (
  set /a passed+=e2e_passed
  set /a failed+=e2e_failed
)
echo %passed% passed, %failed% failed
if %failed% equ 0 exit /b 0
exit /b 1
