// String building: concatenation, tostring and interning.
local s = "";
local n = 0;
for (local i = 0; i < 200000; i++) {
  local chunk = "item" + i;
  n += chunk.len();
  if (i % 1000 == 0) s = "";
  s += chunk;
}
print(n + " " + s.len() + "\n");
