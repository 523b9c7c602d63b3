// The report a fixture page writes to the native log, read by a check that run_program_checking
// runs: pageReport(logPath, tag) finds the line "E2E <tag> <json>" in the program's log and
// answers { got, fail }, got being the parsed report and fail(what) printing what went wrong
// with the report and exiting 1. It exits 2 ("not yet") while the page has not reported, and
// fails at once when the report carries an error.
"use strict";
const fs = require("fs");

function pageReport(logPath, tag) {
  const escaped = tag.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const line = new RegExp("^E2E " + escaped + " (.*)$", "m").exec(fs.readFileSync(logPath, "utf8"));
  if (!line) process.exit(2);
  const got = JSON.parse(line[1]);
  const fail = (what) => { console.log(what); console.log(JSON.stringify(got)); process.exit(1); };
  if (got.error) fail("the page failed: " + got.error);
  return { got, fail };
}

module.exports = { pageReport };
