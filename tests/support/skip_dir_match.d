// Which folder names a skip_dir value excludes, judged by the D standard
// library's regular expressions, which the client itself is built on (Debian
// builds both series with LDC). A pattern becomes an expression the way the
// client's documentation and its two series do it: "|" separates patterns,
// "*" and "?" are wildcards, matching is without regard to case, ".", "+",
// "(", ")" and "/" are literal, a blank is white space, and every other
// character is the expression's own.
//
//   skip_dir_match SERIES VALUE NAME...
//
// SERIES is 2.4 (wildcards stop at "/", a blank is any run of white space) or
// 2.5 (the later 2.5 releases: wildcards cross "/", a blank is one white-space
// character). Prints each NAME that VALUE excludes, one a line.
import std.regex;
import std.stdio;

string expression(string series, string value)
{
    immutable later = series == "2.5";
    string e = "^";
    foreach (c; value) {
        switch (c) {
        case '*': e ~= later ? ".*" : "[^/]*"; break;
        case '?': e ~= later ? "." : "[^/]"; break;
        case ' ': e ~= later ? `\s` : `\s+`; break;
        case '|': e ~= "$|^"; break;
        case '.', '+', '(', ')', '/': e ~= `\` ~ c; break;
        default: e ~= c; break;
        }
    }
    return e ~ "$";
}

int main(string[] args)
{
    if (args.length < 3) {
        stderr.writeln("usage: skip_dir_match SERIES VALUE NAME...");
        return 2;
    }
    auto mask = regex(expression(args[1], args[2]), "i");
    foreach (name; args[3 .. $])
        if (!name.matchFirst(mask).empty)
            writeln(name);
    return 0;
}
