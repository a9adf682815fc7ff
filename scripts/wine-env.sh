# Sourced by the scripts that run the Windows programs under wine, in the prefix
# $WINEPREFIX: a quiet wine without installers, and end_wine, which ends the wine
# server and every helper process of that prefix by its pid.
export WINEDEBUG=-all
# No .NET or HTML engine installers; no Linux menu entries for the Start menu's
# shortcuts written into the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# The 64-bit loader, where wine32 is installed beside it: /usr/bin/wine would start
# the system's own programs (cmd, reg, msiexec) in their 32-bit builds, which see the
# 32-bit view of the registry. The 64-bit loader runs 32-bit programs too.
if [ -x /usr/lib/wine/wine64 ]; then
  wine() { /usr/lib/wine/wine64 "$@"; }
  export -f wine
fi

# The pids of the wine processes that run in this prefix: the server and its
# helpers (services.exe, winedevice.exe, plugplay.exe, explorer.exe, ...); not the
# scripts that were started with WINEPREFIX in their environment.
prefix_pids() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    pid=${env#/proc/}
    pid=${pid%/environ}
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */wine* ]] && echo "$pid"
  done
  return 0
}

end_wine() {
  wineserver -k >/dev/null 2>&1 || true
  local pids
  pids=$(prefix_pids)
  [ -n "$pids" ] && kill $pids 2>/dev/null || true
  sleep 0.5
  pids=$(prefix_pids)
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null || true
}
