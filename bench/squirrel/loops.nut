// Integer arithmetic and comparisons in tight loops.
local sum = 0;
for (local i = 0; i < 5000000; i++) {
  sum += i * 3 % 7;
  if (sum > 1000000) sum -= 1000000;
}
local j = 0;
while (j < 2000000) j += 1;
print(sum + " " + j + "\n");
