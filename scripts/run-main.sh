#!/usr/bin/env bash
# Installs what is needed, builds, creates the demo database with the embedded engine when there is
# none yet, and runs statements through the command-line host (extra arguments go to the host).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

demo_dir="$root/build/demo"
db="$demo_dir/demo.fdb"
if [ ! -f "$db" ]; then
  mkdir -p "$demo_dir"
  echo "Creating the demo database $db"
  { echo "CREATE DATABASE '$db' DEFAULT CHARACTER SET UTF8;"; cat "$root/scripts/demo/demo-schema.sql"; } |
    isql-fb -q -bail -user SYSDBA
fi

host=("$root/build/host/dbxhost" -d "$db" -u SYSDBA -P ServerCharSet=UTF8)
if [ $# -gt 0 ]; then
  exec "${host[@]}" "$@"
fi

echo "== The connection"
"${host[@]}" --info

# Statements need the driver's command objects; a build without them stops after the connection.
if ! nm -D --defined-only "$root/build/dbexpress/libkesdrv40.so" | grep -qw DBXConnection_CreateCommand; then
  echo "This driver build does not run statements yet (no DBXConnection_CreateCommand)."
  exit 0
fi

echo "== Customers"
"${host[@]}" "SELECT ID, NAME, CITY, SINCE, ACTIVE FROM CUSTOMER ORDER BY ID"
echo "== Orders of customer 1, through a parameter"
"${host[@]}" -p int:1 "SELECT ID, PLACED, AMOUNT, NOTE FROM ORDERS WHERE CUSTOMER_ID = ? ORDER BY ID"
echo "== A view and a procedure"
"${host[@]}" "SELECT * FROM CUSTOMER_TOTALS ORDER BY NAME" "SELECT * FROM ORDERS_OF(2)"
echo "== An update with parameters"
"${host[@]}" -p bool:true -p int:4 "UPDATE CUSTOMER SET ACTIVE = ? WHERE ID = ?"
echo "== Catalogue: tables and the columns of ORDERS"
"${host[@]}" -m "GetTables %" -m "GetColumns ORDERS.%"
echo "== A failing statement reports its result code and message"
"${host[@]}" "SELECT NO_SUCH_COLUMN FROM CUSTOMER" || true
