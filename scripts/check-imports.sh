#!/bin/bash
# Checks what the Windows modules import: only the system's own DLLs, and
# none of the functions that the C++ runtime's thread and exception support
# brings along when something in module code needs it (a function-local
# static with a run-time initialiser, a throw, a std::thread). Such a change
# compiles and runs, and shows only as a module twice its size.
#
#   scripts/check-imports.sh MODULE.exe...
#
# Prints each module's DLLs and any import that breaks the rule; exits 1
# when one does.
set -u
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "check-imports: $objdump is missing" >&2; exit 2; }

# DLLs every Windows installation has; the module uses no others.
allowed_dlls='^(advapi32|comctl32|comdlg32|gdi32|kernel32|msvcrt|ole32|oleaut32|shell32|shlwapi|user32|version|uxtheme|riched20|msftedit|urlmon|mshtml)\.dll$'
# What the runtime's threads, locks and unwinder import.
runtime_functions='^(CreateSemaphore[AW]?|ReleaseSemaphore|AddVectoredExceptionHandler|RemoveVectoredExceptionHandler|RtlUnwind(Ex)?|RtlVirtualUnwind|RtlCaptureContext|RtlLookupFunctionEntry|RaiseException|_beginthreadex|CreateThread|SetThreadPriority)$'

status=0
for module in "$@"; do
  if [ ! -f "$module" ]; then echo "check-imports: $module: no such file"; status=1; continue; fi
  imports=$("$objdump" -p "$module" | awk '
    /DLL Name:/ { dll = $3; next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }
    /^$/ { dll = "" }')
  if [ -z "$imports" ]; then echo "check-imports: $module: no imports read"; status=1; continue; fi
  dlls=$(echo "$imports" | cut -d' ' -f1 | sort -fu | tr '\n' ' ')
  echo "$module: $(echo "$imports" | wc -l) functions from $dlls"
  bad=$(echo "$imports" | while read -r dll fn; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    if ! [[ $lower =~ $allowed_dlls ]]; then echo "  not a system DLL: $dll ($fn)";
    elif [[ $fn =~ $runtime_functions ]]; then echo "  runtime support: $dll $fn"; fi
  done)
  if [ -n "$bad" ]; then echo "$bad"; status=1; fi
done
exit $status
