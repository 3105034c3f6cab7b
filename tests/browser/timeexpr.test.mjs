// The client's reading of the gateway's time texts (it labels trend axes):
// the documented table of relative texts and the absolute forms.
import { test } from "node:test";
import assert from "node:assert/strict";
import { formatTime, readTimeText } from "../../webclient/js/timeexpr.js";

test("time texts at 15.03.2024 10:37:12", () => {
  const now = new Date(2024, 2, 15, 10, 37, 12);
  const cases = [
    ["T.T.T T:T", "15.03.2024 10:37:00"], ["T-1.T.T T:T", "14.03.2024 10:37:00"],
    ["T-1.T.T 00:00", "14.03.2024 00:00:00"], ["01.T.T 00:00", "01.03.2024 00:00:00"],
    ["01.T-1.T 00:00", "01.02.2024 00:00:00"], ["T.T.T T-2:00", "15.03.2024 08:00:00"],
    ["T.T.T T:T-59", "15.03.2024 09:38:00"], ["31.T-1.T 12:00", "29.02.2024 12:00:00"],
    ["T.T.T-1 T:T", "15.03.2023 10:37:00"], ["15.3.2024  10:05", "15.03.2024 10:05:00"],
    ["15.03.2024", "15.03.2024 00:00:00"], ["5.3.2024 7:05", "05.03.2024 07:05:00"],
    ["2024-03-15 10:37:05", "15.03.2024 10:37:05"], ["2024-03-15", "15.03.2024 00:00:00"],
    ["T.T.T T:T-90", null], ["T.T.T T", null], ["t.T.T T:T", null], ["31.04.2024", null],
    ["29.02.2023", null], ["", null], ["15.03.24", null], ["15.03.2024 24:00", null],
  ];
  for (const [text, expected] of cases) {
    const moment = readTimeText(text, now);
    assert.equal(moment && formatTime(moment), expected, JSON.stringify(text));
  }
});
