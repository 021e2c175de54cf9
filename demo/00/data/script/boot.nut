// The demo's boot script: the first script the engine runs.
print("orvastelle demo: boot script running\n");

local table = {};
if (CreateCSV("data/system/demo.csv", table))
  print("orvastelle demo: demo table loaded\n");
