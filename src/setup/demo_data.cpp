/*
 * Fills a new archive with a demonstration set: report templates per modality, entries for the
 * physicians, hospitals and clinical doctors directories, and twelve cases, all in one
 * transaction. Each case copies the texts of the template it names by index, and takes its
 * reporter, reviewer and hospital by rotating through the name lists. Every case is also handed to
 * the search index as a new row, so it can be found without a later reindex.
 */
#include "setup/demo_data.h"

#include "codes/input_code.h"
#include "schema/schema.h"
#include "search/search_tables.h"
#include "store/connection.h"

namespace rs::setup {

using namespace rs::store;

namespace {

// One template row: the template table it goes into, then its modality, body part, name and three
// report texts, all UTF-8 literals turned into QString by u().
struct DemoTemplate {
    const char* table;
    const char* modality;
    const char* bodyPart;
    const char* name;
    const char* findings;
    const char* diagnosis;
    const char* advice;
};

// Everyday normal and common abnormal findings, as a department would keep them.
const DemoTemplate Templates[] = {
    {"X光模板", "X光", "胸部", "胸部正位片",
     "胸廓对称，气管居中。双肺纹理清晰，走行自然，双肺野内未见明显实质性病变。双肺门不大，结构清晰。心影大小、形态未见"
     "异常。"
     "双侧膈面光整，肋膈角锐利。",
     "心、肺、膈未见明显异常。", "如有临床症状，请结合临床随访。"},
    {"X光模板", "X光", "胸部", "右下肺炎",
     "右下肺野见斑片状模糊阴影，边缘不清，其内可见支气管充气征。右肺门影稍浓。心影大小正常。右侧肋膈角稍钝。",
     "右下肺炎症，建议抗炎治疗后复查。", "治疗后两周复查胸片。"},
    {"X光模板", "X光", "颈椎", "颈椎正侧位",
     "颈椎生理曲度变直，诸椎体序列连续，C5、C6椎体前缘骨质增生变尖。椎间隙未见明显狭窄，椎间孔未见变小。附件结构未见异"
     "常。",
     "颈椎退行性变。", "--"},
    {"X光模板", "X光", "腰椎", "腰椎正侧位",
     "腰椎生理曲度存在，诸椎体缘骨质增生，L4/5椎间隙略变窄。椎体未见压缩变形，附件未见骨质破坏。腰大肌影清晰。",
     "腰椎退行性变，L4/5椎间盘病变待排，必要时CT检查。", "必要时行腰椎CT或MR检查。"},
    {"CT模板", "CT", "头颅", "头颅平扫",
     "脑实质内未见异常密度影，灰白质分界清楚。脑室系统大小、形态正常，脑沟、脑池未见增宽，中线结构居中。颅骨未见骨折。",
     "头颅CT平扫未见明显异常。", "--"},
    {"CT模板", "CT", "头颅", "腔隙性脑梗塞",
     "双侧基底节区见数个小点状低密度影，边界清楚，直径约3～6mm。脑室系统未见扩大，中线结构居中。",
     "双侧基底节区腔隙性脑梗塞。", "结合临床，必要时MR检查。"},
    {"CT模板", "CT", "胸部", "胸部平扫",
     "胸廓对称，纵隔居中。双肺野透亮度正常，肺纹理清晰，未见明显结节及实变影。气管、支气管通畅。纵隔内未见肿大淋巴结。"
     "心脏大小正常，双侧胸腔未见积液。",
     "胸部CT平扫未见明显异常。", "--"},
    {"CT模板", "CT", "腹部", "肝胆胰脾平扫",
     "肝脏大小、形态正常，肝实质密度均匀，未见异常密度灶。胆囊不大，壁不厚，腔内未见高密度影。胰腺、脾脏大小形态正常。"
     "腹膜后未见肿大淋巴结。",
     "肝、胆、胰、脾CT平扫未见明显异常。", "--"},
    {"MR模板", "MR", "头颅", "头颅MR平扫",
     "脑实质内未见异常信号影，灰白质对比正常。脑室系统不大，脑沟、脑裂不宽，中线结构居中。垂体、小脑及脑干未见异常信号"
     "。",
     "头颅MR平扫未见明显异常。", "--"},
    {"MR模板", "MR", "腰椎", "腰椎间盘突出",
     "腰椎生理曲度变直，L4/5、L5/S1椎间盘T2WI信号减低，向后方突出，硬膜囊受压，L5/S1水平左侧神经根受压。椎管未见狭窄。",
     "L4/5、L5/S1椎间盘突出（中央偏左型）。", "结合临床，注意休息，避免负重。"},
    {"MR模板", "MR", "膝关节", "左膝关节MR",
     "左膝关节内侧半月板后角见线样高信号达关节面。前、后交叉韧带走行连续，信号未见异常。关节腔内少量积液。",
     "左膝内侧半月板后角撕裂（III度），关节腔少量积液。", "建议骨科就诊。"},
    {"彩超模板", "彩超", "肝胆", "肝胆脾未见异常",
     "肝脏大小形态正常，包膜光整，实质回声均匀，肝内管道结构清晰。胆囊大小正常，壁光滑，腔内未见异常回声。"
     "脾脏大小正常，回声均匀。",
     "肝、胆、脾未见明显异常。", "--"},
    {"彩超模板", "彩超", "肝胆", "胆囊结石",
     "胆囊大小正常，壁稍毛糙，腔内可见一强回声光团，大小约12×9mm，后伴声影，随体位改变而移动。肝脏及脾脏未见异常。",
     "胆囊结石，胆囊炎。", "建议肝胆外科就诊。"},
    {"彩超模板", "彩超", "甲状腺", "甲状腺结节",
     "甲状腺大小形态正常，右侧叶见一低回声结节，大小约8×6mm，边界清，形态规则，CDFI：周边可见点状血流信号。",
     "甲状腺右叶结节（TI-RADS 3类）。", "建议六个月后复查。"},
    {"彩超模板", "彩超", "心脏", "心脏彩超正常",
     "各房室大小正常，室间隔及左室壁厚度正常，运动协调。各瓣膜形态、启闭未见异常。CDFI：各瓣口未见明显异常血流。",
     "心脏结构及功能未见明显异常。", "--"},
    {"心电模板", "心电", "心脏", "正常心电图",
     "窦性心律，心率72次/分。P波形态正常，PR间期0.16秒，QRS时限0.08秒，ST段无偏移，T波直立。", "正常心电图。", "--"},
    {"心电模板", "心电", "心脏", "窦性心动过速",
     "窦性心律，心率108次/分。PR间期0.14秒，QRS时限0.08秒，ST-T未见明显异常。", "窦性心动过速。", "结合临床。"},
    {"心电模板", "心电", "心脏", "ST-T改变",
     "窦性心律，心率68次/分。II、III、aVF、V4～V6导联ST段水平型压低0.05～0.1mV，T波低平。", "ST-T改变，请结合临床。",
     "建议复查或行动态心电图检查。"},
    {"脑超模板", "脑超", "头颅", "经颅多普勒正常",
     "双侧大脑中动脉、大脑前动脉、大脑后动脉及椎基底动脉血流速度在正常范围，频谱形态正常，未见异常杂音。",
     "经颅多普勒检查未见明显异常。", "--"},
    {"脑超模板", "脑超", "头颅", "脑动脉痉挛",
     "双侧大脑中动脉血流速度增快，收缩期峰值流速约150cm/s，频谱形态尚正常，未见涡流。椎基底动脉血流速度正常。",
     "双侧大脑中动脉血流速度增快，考虑血管痉挛。", "结合临床，必要时复查。"},
    {"脑超模板", "脑超", "颈部", "颈动脉斑块",
     "双侧颈总动脉内中膜增厚，厚约1.1mm，左侧颈总动脉分叉处见一低回声斑块，大小约8×2mm，管腔未见明显狭窄。",
     "双侧颈动脉内中膜增厚，左侧颈动脉斑块形成。", "控制血压、血脂，定期复查。"},
    {"化验模板", "化验", "血液", "血常规",
     "白细胞计数6.5×10^9/L，中性粒细胞百分比62%，淋巴细胞百分比30%，红细胞计数4.6×10^12/L，血红蛋白140g/L，"
     "血小板计数220×10^9/L。",
     "血常规各项指标在正常范围。", "--"},
    {"化验模板", "化验", "血液", "肝功能",
     "谷丙转氨酶25U/L，谷草转氨酶22U/L，总胆红素12μmol/L，直接胆红素3.5μmol/L，总蛋白70g/L，白蛋白43g/L。",
     "肝功能各项指标在正常范围。", "--"},
    {"化验模板", "化验", "尿液", "尿常规",
     "颜色淡黄，透明。比重1.020，pH 6.0，蛋白阴性，葡萄糖阴性，酮体阴性，隐血阴性，白细胞0～2/HP。", "尿常规未见异常。",
     "--"},
};

// The case loop picks from these with i % 4 and i % 3, so those numbers must stay equal to the
// sizes of Physicians and Hospitals; a name added to either list without changing them is never
// used in a case.
const char* const Physicians[] = {"王建国", "李秀英", "张伟", "刘芳"};
const char* const Hospitals[] = {"市第一人民医院", "市中医院", "县人民医院"};
const char* const ClinicalDoctors[] = {"陈明", "赵丽", "孙强", "周静", "吴海燕"};

struct DemoCase {
    const char* name;
    const char* sex;
    const char* age;
    const char* film;
    const char* date;
    int templateIndex;
};

// templateIndex points into Templates and must stay below its size; the case takes that template's
// name, body part, texts and modality.
const DemoCase Cases[] = {
    {"张三", "男", "45", "X2026-0101", "2026-11-02", 0},   {"李四", "男", "62", "X2026-0102", "2026-11-02", 2},
    {"王小红", "女", "34", "C2026-0051", "2026-11-03", 4}, {"赵敏", "女", "71", "C2026-0052", "2026-11-03", 5},
    {"钱伟", "男", "52", "M2026-0021", "2026-11-04", 9},   {"孙丽", "女", "28", "U2026-0310", "2026-11-05", 12},
    {"周杰", "男", "39", "U2026-0311", "2026-11-05", 13},  {"吴芳", "女", "56", "E2026-0870", "2026-11-06", 15},
    {"郑强", "男", "67", "E2026-0871", "2026-11-06", 17},  {"冯雪", "女", "8", "N2026-0033", "2026-11-07", 18},
    {"陈晨", "男", "31", "L2026-1200", "2026-11-08", 21},  {"张珊珊", "女", "24", "X2026-0140", "2026-11-09", 1},
};

QString u(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

void addDemoData(DbConnection& db) {
    Transaction tx(db);
    for (const auto& t : Templates) {
        // The values follow the order of schema::templateColumns(); the input codes are made from
        // the name and the body part with their blanks trimmed.
        db.insert(u(t.table), schema::templateColumns(),
                  {u(t.name), u(t.bodyPart), u(t.findings), u(t.diagnosis), u(t.advice),
                   codes::MakeInputCode(codes::trimBlanks(u(t.name))), u(t.modality),
                   codes::MakeInputCode(codes::trimBlanks(u(t.bodyPart)))});
    }
    // The directories are taken by position: the first gets Physicians, the second Hospitals, the
    // third ClinicalDoctors, so the order directoryTables() returns matters.
    const auto dirs = schema::directoryTables();
    // Each entry fills the directory's name column, puts "--" in the 权限 and 备注 columns, and stores
    // the name's input code.
    auto addEntries = [&](const schema::DirectoryTable& dir, auto& names) {
        for (const char* name : names)
            db.insert(dir.table,
                      {dir.nameColumn, QStringLiteral("权限"), QStringLiteral("备注"), QStringLiteral("编码")},
                      {u(name), QStringLiteral("--"), QStringLiteral("--"), codes::MakeInputCode(u(name))});
    };
    addEntries(dirs[0], Physicians);
    addEntries(dirs[1], Hospitals);
    addEntries(dirs[2], ClinicalDoctors);

    int i = 0;
    for (const auto& c : Cases) {
        const auto& t = Templates[c.templateIndex];
        // Worked rotation: case 0 gets physicians 0 and 1 and hospital 0; case 5 gets physicians 1
        // and 2 and hospital 2; case 11 gets physicians 3 and 0 and hospital 2. With four
        // physicians the reporter and reviewer always differ.
        const QString reporter = u(Physicians[i % 4]);
        const QString reviewer = u(Physicians[(i + 1) % 4]);
        // These values must match schema::caseColumns() one for one. The case's date is given
        // three times. The input codes come from the patient's name and the template's body part,
        // here without trimming.
        const Params values{u(c.name),     u(c.sex),
                            u(c.age),      u(c.film),
                            u(c.date),     u(c.date),
                            u(c.date),     reporter,
                            reviewer,      u(Hospitals[i % 3]),
                            u(t.name),     u(t.bodyPart),
                            u(t.findings), u(t.diagnosis),
                            u(t.advice),   codes::MakeInputCode(u(c.name)),
                            u(t.modality), codes::MakeInputCode(u(t.bodyPart))};
        const qint64 id = db.insert(schema::CaseTable, schema::caseColumns(), values);
        // The same values as text make the stored row image that indexCaseChange() reads,
        // mirroring what the insert just wrote under the new id.
        std::vector<Value> stored;
        for (const Param& v : values)
            stored.push_back(v.toString());
        // No earlier image is given because the row is new; the index changes are committed
        // together with the rows by the same transaction.
        indexCaseChange(
            db, {schema::CaseTable, id, std::nullopt, RowImage{schema::CaseTable, id, schema::caseColumns(), stored}});
        ++i;
    }
    tx.commit();
}

} // namespace rs::setup
