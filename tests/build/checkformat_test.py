#!/usr/bin/env python3
"""scripts/check format over a sandbox tree (a stand-in clang-format that passes every file): its
rule against a request built inside the co_await that sends it reports each planted form, plain or
qualified, on one line or broken over several, whatever expression comes before the send (a
ternary, braces, a string, a comment, an operator), a comment between the send and its bracket, a
send called in brackets of its own, and none of the forms that hand over a named request, nor a
request built in a string or a comment."""
import os
import subprocess
import sys
import tempfile
import textwrap

import scriptsandbox

# Each line that builds a request inside the co_await, as the sources write it.
BUILT = {
    "plain": "auto a = co_await transport.send(get(url));",
    "through a pointer": "auto b = co_await m_transport->send(Request{url});",
    "inside a time limit": "auto c = co_await platform::withTimeout(transport.send(makeRequest(url)), kLimit, "
                           "scheduler);",
    "through a qualified chain": "auto d = co_await api::NetworkService::shared().transport().send(makeRequest(url));",
    "broken over lines": "auto e = co_await api::NetworkService::shared()\n"
                         "                 .transport()\n"
                         "                 .send(makeRequest(url), sink);",
    "behind a ternary": "auto k = co_await (ready ? transport.send(get(url)) : transport.send(std::move(request)));",
    "behind a ternary inside a time limit": "auto l = co_await platform::withTimeout(ready ? transport.send(get(url)) "
                                            ": idle(), kLimit, scheduler);",
    "behind braces": "auto m = co_await platform::withTimeout(Limits{kLimit, 2}, transport.send(get(url)));",
    "inside a braced awaiter": "auto y = co_await Limited{transport.send(get(url)), kLimit};",
    "behind a braced awaiter": "auto y2 = co_await Deadline{kLimit}.over(transport.send(get(url)));",
    "behind a bare ternary": "auto z = co_await !ready ? idle() : transport.send(get(url));",
    "inside a braced list": "auto n = co_await api::first({transport.send(get(url)), other.send(request)});",
    "behind a string": "auto o = co_await traced(\"send(request)\", transport.send(get(url)));",
    "behind a string holding the statement's end": "auto p = co_await traced(\"a;b\", transport.send(get(url)));",
    "behind a block comment": "auto q = co_await /* the first try */ transport.send(get(url));",
    "behind a line comment": "auto r = co_await transport // the shared one\n"
                             "                 .send(get(url));",
    "behind a negation": "auto s = co_await platform::either(!quiet, transport.send(get(url)));",
    "behind a comparison and a sum": "auto t = co_await platform::retried(tries == 0 ? 1 : tries + 1, "
                                     "transport.send(get(url)));",
    "a comment before its bracket": "auto a2 = co_await transport.send /* the shared one */ (get(url));",
    "a line comment before its bracket": "auto a3 = co_await transport.send // the shared one\n"
                                         "                 (makeRequest(url));",
    "through the send in brackets": "auto a4 = co_await (transport.send)(makeRequest(url));",
    "through a pointer's send in brackets": "auto a5 = co_await ( m_transport->send ) (Request{url});",
}
# What hands a named request over, or sends nothing inside a co_await.
NAMED = [
    "auto f = co_await transport.send(std::move(request));",
    "auto g = co_await platform::withTimeout(transport.send(std::move(request)), kLimit, scheduler);",
    "auto h = co_await api::NetworkService::shared().transport().send(request, sink);",
    "auto i = co_await m_transport->send(*request);",
    "co_await platform::sleepFor(kLimit);\n    transport.sendLater(get(url));",
    "auto j = co_await socket.sendAll(bytes());",
    "auto u = co_await transport.send(/* built above */ std::move(request));",
    "auto v = co_await traced(\"send(get(url))\", transport.send(std::move(request)));",
    "// co_await transport.send(get(url)) is the form to avoid",
    "auto w = co_await transport.send(std::move(request)); // not send(get(url))",
    "if (!co_await ready()) {\n        pending = transport.send(get(url));\n    }",
    "auto x = co_await platform::withTimeout(transport.send(std::move(request)), 1'000ms, scheduler);\n"
    "    pending = transport.send(get(url));",
    "auto a6 = co_await transport.send /* built above */ (request);",
    "auto a7 = co_await (transport.send)(std::move(request));",
    "auto a8 = co_await (m_transport->send)(*request, sink);",
    "auto a9 = co_await transport.sendLater (get(url));",
]


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="velmora-checkformat-") as tmp:
        tree, _, env = scriptsandbox.make(tmp, ["check", "checked.sh", "packages.txt"],
                                          {"clang-format-14": "#!/bin/sh\nexit 0\n"})
        os.makedirs(os.path.join(tree, "src"))
        lines = {}
        body = ["QCoro::Task<void> run()", "{"]
        for name, code in list(BUILT.items()) + [(None, code) for code in NAMED]:
            if name:
                lines[len(body) + 1] = name
            body += ["    " + part for part in code.split("\n")]
        body += ["}", ""]
        with open(os.path.join(tree, "src", "planted.cpp"), "w", encoding="utf-8") as f:
            f.write("\n".join(body))
        done = subprocess.run([os.path.join(tree, "scripts", "check"), "format"], cwd=tree, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        reported = {int(line.rsplit(":", 1)[1]) for line in done.stdout.splitlines()
                    if line.strip().startswith("src/planted.cpp:")}
        if done.returncode == 0:
            failures.append("the gate passed")
        for at, name in lines.items():
            if at not in reported:
                failures.append(f"not reported: {name} (line {at})")
        for at in sorted(reported - set(lines)):
            failures.append(f"reported a named request: line {at}: {body[at - 1].strip()}")
        if failures:
            print(textwrap.indent(done.stdout, "  | "))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{len(BUILT)} requests built inside a co_await reported, {len(NAMED)} named ones passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
