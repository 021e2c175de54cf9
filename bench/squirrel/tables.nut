// Table slot reads and writes with string and integer keys, array indexing.
local t = {};
for (local i = 0; i < 1000; i++) t["k" + i] <- i;
local a = array(1000, 0);
local total = 0;
for (local r = 0; r < 300; r++) {
  for (local i = 0; i < 1000; i++) {
    a[i] = a[i] + t["k" + (i % 100)];
    t.k5 = t.k5 + 1;
  }
}
foreach (v in a) total += v;
print(total + "\n");
