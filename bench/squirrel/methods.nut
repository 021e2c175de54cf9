// Method calls and field access on class instances.
class Vec {
  x = 0; y = 0;
  constructor(a, b) { x = a; y = b; }
  function add(o) { return Vec(x + o.x, y + o.y); }
  function dot(o) { return x * o.x + y * o.y; }
}
local acc = Vec(0, 0);
local step = Vec(1, 2);
local d = 0;
for (local i = 0; i < 300000; i++) {
  acc = acc.add(step);
  d += acc.dot(step) % 10;
}
print(acc.x + " " + acc.y + " " + d + "\n");
