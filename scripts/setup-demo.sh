#!/usr/bin/env bash
# Shows the setup program at work on a fake Windows machine with one IDE version (RAD Studio 10.2):
# makes the machine, installs the driver's entries, shows what changed, removes them again and shows
# what is left.
#
#   scripts/setup-demo.sh [SETWISE [DIR]]
#
# SETWISE is the built program (default build/setup/setwise); DIR is where the machine is made and
# kept (default a temporary folder, removed at the end). In DIR: machine/ is the machine the program
# works on (machine/root/C/... and machine/registry.reg), original/ and installed/ are copies taken
# before and after the install.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
setwise=${1:-$repo/build/setup/setwise}
if [ ! -x "$setwise" ]; then
  echo "setup-demo: no setwise program at $setwise (build first: scripts/build.sh build)" >&2
  exit 1
fi
if [ $# -ge 2 ]; then
  dir=$2
  mkdir -p "$dir"
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
machine=$dir/machine
rm -rf "$machine" "$dir/original" "$dir/installed"
root=$machine/root

# --- The machine -------------------------------------------------------------------------------
# A Windows path C:\X\Y is the file $root/C/X/Y.
ide_root="$root/C/Program Files (x86)/Embarcadero/Studio/19.0"
documents="$root/C/Users/Public/Documents/Embarcadero/Studio/19.0/dbExpress"
appdata="$root/C/Users/Demo/AppData/Roaming"
mkdir -p "$ide_root/Bin" "$ide_root/ObjRepos/en/Deploy" "$documents" "$appdata/Embarcadero/BDS/19.0"

printf '[Installed Drivers]\r\nInterBase=1\r\n\r\n[InterBase]\r\nGetDriverFunc=getSQLDriverINTERBASE\r\nLibraryName=dbxint.dll\r\n' \
  > "$documents/dbxdrivers.ini"
printf '[IBConnection]\r\nDriverName=InterBase\r\nDatabase=database.gdb\r\n' > "$documents/dbxconnections.ini"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<Features>\r\n</Features>' \
  > "$ide_root/ObjRepos/en/Deploy/featuredfiles.xml"
printf '<configuration>\r\n  <MetaDataDialects>\r\n  </MetaDataDialects>\r\n</configuration>\r\n' \
  > "$ide_root/Bin/DataExplore.exe.config"
cat > "$appdata/Embarcadero/BDS/19.0/EnvOptions.proj" <<'EOF'
<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup Condition="'$(Platform)'=='Win32'">
    <DelphiLibraryPath>$(BDSLIB)\$(Platform)\release</DelphiLibraryPath>
    <CBuilderLibraryPath>$(BDSLIB)\$(Platform)\release</CBuilderLibraryPath>
    <CBuilderIncludePath>$(BDSINCLUDE)</CBuilderIncludePath>
  </PropertyGroup>
</Project>
EOF

# The registry: the IDE's own key (that the IDE is installed), its root folder, its library path,
# its known packages and where its dbExpress files are. Parent keys are listed as regedit lists
# them; the program writes them out anyway.
cat > "$machine/registry.reg" <<'EOF'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software]

[HKEY_LOCAL_MACHINE\Software\Embarcadero]

[HKEY_LOCAL_MACHINE\Software\Embarcadero\BDS]

[HKEY_LOCAL_MACHINE\Software\Embarcadero\BDS\19.0]
"RootDir"="C:\\Program Files (x86)\\Embarcadero\\Studio\\19.0\\"

[HKEY_CURRENT_USER\Software]

[HKEY_CURRENT_USER\Software\Embarcadero]

[HKEY_CURRENT_USER\Software\Embarcadero\BDS]

[HKEY_CURRENT_USER\Software\Embarcadero\BDS\19.0]

[HKEY_CURRENT_USER\Software\Embarcadero\BDS\19.0\Library]

[HKEY_CURRENT_USER\Software\Embarcadero\BDS\19.0\Library\Win32]
"Search Path"="$(BDSLIB)\\$(Platform)\\release"

[HKEY_CURRENT_USER\Software\Embarcadero\BDS\19.0\Known Packages]
"$(BDS)\\bin\\dclib250.bpl"="Embarcadero Foo"

[HKEY_CURRENT_USER\Software\Embarcadero\BDS\19.0\DBExpress]
"Driver Registry File"="C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxdrivers.ini"
"Connection Registry File"="C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxconnections.ini"
EOF
cp -a "$machine" "$dir/original"

# --- The runs ----------------------------------------------------------------------------------
install_folder='C:\Program Files\Kestrel'
run() {
  local args=("--root=$root" "--registry=$machine/registry.reg" '--appdata=C:\Users\Demo\AppData\Roaming' "$@")
  printf '$ setwise'
  printf " '%s'" "${args[@]}"
  echo
  "$setwise" "${args[@]}"
}
changes() {
  # diff answers 1 when the trees differ, which is what there is to show.
  (cd "$dir" && diff -ru --strip-trailing-cr "$1" machine) || true
}

echo "== Install into $install_folder"
run /install 1 "$install_folder"
echo
echo "== What the install changed"
changes original
cp -a "$machine" "$dir/installed"

echo
echo "== Uninstall"
run /uninstall 1 "$install_folder"
echo
echo "== What the uninstall changed"
changes installed
echo
echo "== What is left of the install: the IDE's flag to read its options again, and the emptied"
echo "   [Bdp Providers] section of the driver file"
changes original
