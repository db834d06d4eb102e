// A sample of the cases the function length counter must read: the longer
// functions name their own length in lines.
#include <string>
#define BRACES_IN_A_MACRO { {
namespace outer {
namespace {
int five_lines(int a)
{
    // } a brace in a comment
    return a + '}';
}
} // namespace

struct holder {
    int member;
    holder(int m) : member{m}, text{"{"} {}
    int four_in_class() const
    {
        return member;
    }
    std::string text;
};

template <class T>
T eight_with_template(T a,
                      T b)
{
    const char* s = R"x(} { ")x";
    /* { */
    return a + b + (s[0] == '{');
}
} // namespace outer

const int table[] = {1, 2, 3};

int lambda_inside_eight()
{
    auto f = [](int x) {
        return x + 1;
    };
    int v = f(1);
    return v;
}

bool operator==(const outer::holder& a, const outer::holder& b) { return a.member == b.member; }
