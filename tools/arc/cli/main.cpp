#include <cstdio>

int main()
{
    std::fprintf(stderr, "arc: not built yet\n");
    return 2;
}
