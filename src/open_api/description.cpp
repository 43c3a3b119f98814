/*
 * Serves the two descriptions of the open interface, a machine-readable OpenAPI document and a
 * Markdown guide, both embedded in the program as raw string literals. Each literal is converted
 * once, on first use, into a constant object that later requests share. The OpenAPI answer copies
 * the parsed template and adds the server address worked out from the headers of the request, so
 * two callers can get different addresses from one template. The guide answer first requires the
 * settings permission and then returns the converted text inside a JSON object.
 */
#include "open_api/description.hpp"

#include "core/auth/permissions.hpp"

namespace tessaro::open_api {

namespace {

// The text must stay valid JSON, because it is parsed at run time and a misplaced comma is not
// noticed by the build. It has no "servers" member: get_openapi_spec adds that for each request.
// The "$ref" values name entries under components.schemas, so renaming a schema means changing
// every reference to it. The two entries of the top-level "security" list are alternatives, either
// of which is enough, and the empty list on the openapi.json route lifts the requirement for that
// route alone. Inside the raw literal only the closing delimiter with "tpl" ends the text, so
// quotes need no escaping.
constexpr std::string_view kTemplate = R"tpl({
  "openapi": "3.1.0",
  "info": {
    "title": "VORN Time 砺衡考勤 · 软硬件统一开放接口 (Open API v1)",
    "version": "1.5.0",
    "description": "面向外部软件与硬件的统一开放接口，覆盖部门、员工、人脸库与特征值、班次、考勤组、节假日、排班、打卡（单条与批量）、在岗与离岗事件及实时看板、考勤与离岗报表、考勤终端注册与心跳；每个实体都支持 extra_json 扩展字段。调用时以 Bearer 方式携带 API Key（以 vorn_ak_ 开头），或使用 X-API-Key 请求头。"
  },
  "security": [{"BearerApiKey": []}, {"XApiKey": []}],
  "components": {
    "securitySchemes": {
      "BearerApiKey": {"type": "http", "scheme": "bearer", "bearerFormat": "vorn_ak_*"},
      "XApiKey": {"type": "apiKey", "in": "header", "name": "X-API-Key"}
    },
    "schemas": {
      "ExtraJson": {"type": "object", "additionalProperties": true, "description": "自由的 Key-Value 扩展字段，序列化后不超过 64 KB，原样保存与返回"},
      "UserRefFields": {
        "type": "object",
        "description": "员工标识五选一：user_id、external_id、employee_no、card_no、username，任填其一即可",
        "properties": {
          "user_id": {"type": "integer"},
          "external_id": {"type": "string"},
          "employee_no": {"type": "string"},
          "card_no": {"type": "string"},
          "username": {"type": "string"}
        }
      },
      "FlexibleTimestamp": {
        "oneOf": [{"type": "integer"}, {"type": "string"}],
        "description": "Unix 秒、Unix 毫秒、RFC 3339，或 UTC+8 本地时间 YYYY-MM-DD HH:MM:SS"
      },
      "DepartmentInput": {
        "type": "object",
        "required": ["name"],
        "properties": {
          "name": {"type": "string"},
          "description": {"type": "string"},
          "parent_id": {"type": "integer"},
          "parent_external_id": {"type": "string"},
          "sort": {"type": "integer"},
          "external_id": {"type": "string"},
          "extra_json": {"$ref": "#/components/schemas/ExtraJson"}
        }
      },
      "UserUpsertItem": {
        "type": "object",
        "required": ["real_name"],
        "properties": {
          "real_name": {"type": "string"},
          "external_id": {"type": "string"},
          "employee_no": {"type": "string"},
          "username": {"type": "string"},
          "phone": {"type": "string"},
          "email": {"type": "string"},
          "card_no": {"type": "string"},
          "department_id": {"type": "integer"},
          "department_external_id": {"type": "string"},
          "status": {"type": "string", "enum": ["active", "disabled", "left"]},
          "extra_json": {"$ref": "#/components/schemas/ExtraJson"}
        }
      },
      "FaceUpsertInput": {
        "type": "object",
        "properties": {
          "photo_base64": {"type": "string", "description": "JPG、PNG 或 WebP 图片的 Base64 或 Data URL，不超过 2 MB"},
          "feature_vector": {"type": "string"},
          "algo_version": {"type": "string"},
          "quality_status": {"type": "string", "enum": ["ready", "unverified", "low_quality"]},
          "quality_score": {"type": "number"},
          "lock_against_avatar_sync": {"type": "boolean", "default": true},
          "extra_json": {"$ref": "#/components/schemas/ExtraJson"}
        }
      },
      "PunchItem": {
        "type": "object",
        "properties": {
          "user_id": {"type": "integer"},
          "external_id": {"type": "string"},
          "employee_no": {"type": "string"},
          "card_no": {"type": "string"},
          "punched_at": {"$ref": "#/components/schemas/FlexibleTimestamp"},
          "punch_type": {"type": "string", "enum": ["in", "out", "field", "auto"]},
          "source_type": {"type": "string", "enum": ["open_api", "visual_terminal", "hikvision", "camera_rtsp", "k230_edge", "mobile", "oa", "dingtalk", "wecom", "feishu"]},
          "device_code": {"type": "string"},
          "device_name": {"type": "string"},
          "verify_mode": {"type": "string"},
          "confidence": {"type": "number"},
          "temperature": {"type": "number"},
          "location_text": {"type": "string"},
          "snapshot_url": {"type": "string"},
          "external_event_id": {"type": "string", "description": "幂等键：同一事件重复推送只记录一次"},
          "note": {"type": "string"},
          "extra_json": {"$ref": "#/components/schemas/ExtraJson"}
        }
      },
      "PresenceEventItem": {
        "type": "object",
        "required": ["event_type"],
        "properties": {
          "event_type": {"type": "string", "enum": ["on_duty", "off_duty", "present", "away_start", "away_end", "enter", "exit"]},
          "user_id": {"type": "integer"},
          "external_id": {"type": "string"},
          "employee_no": {"type": "string"},
          "card_no": {"type": "string"},
          "occurred_at": {"$ref": "#/components/schemas/FlexibleTimestamp"},
          "device_code": {"type": "string"},
          "device_name": {"type": "string"},
          "zone": {"type": "string"},
          "verify_mode": {"type": "string"},
          "confidence": {"type": "number"},
          "snapshot_url": {"type": "string"},
          "external_event_id": {"type": "string"},
          "note": {"type": "string"},
          "extra_json": {"$ref": "#/components/schemas/ExtraJson"}
        }
      }
    }
  },
  "paths": {
    "/api/open/v1/meta": {
      "get": {"tags": ["System"], "summary": "连通性与 API Key 权限范围自检", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/openapi.json": {
      "get": {"tags": ["System"], "summary": "下载本接口描述文档", "security": [], "responses": {"200": {"description": "OpenAPI 3.1 JSON"}}}
    },
    "/api/open/v1/departments": {
      "get": {"tags": ["Organization"], "summary": "部门树（含外部 ID 与 extra_json）", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Organization"], "summary": "按外部 ID 新建或更新部门", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/DepartmentInput"}}}}, "responses": {"201": {"description": "Created"}}}
    },
    "/api/open/v1/departments/{ref}": {
      "put": {"tags": ["Organization"], "summary": "更新部门（ref 为部门 ID 或 ext:外部 ID）", "responses": {"200": {"description": "OK"}}},
      "patch": {"tags": ["Organization"], "summary": "更新部门（与 PUT 相同，均为部分更新）", "responses": {"200": {"description": "OK"}}},
      "delete": {"tags": ["Organization"], "summary": "停用空部门", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/departments/batch-upsert": {
      "post": {"tags": ["Organization"], "summary": "整树同步部门，每批最多 500 个", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/users": {
      "get": {"tags": ["Organization"], "summary": "分页或增量获取员工列表", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Organization"], "summary": "新建员工", "responses": {"201": {"description": "Created"}}}
    },
    "/api/open/v1/users/batch-upsert": {
      "post": {"tags": ["Organization"], "summary": "幂等同步员工，每批最多 500 人，支持在职、停用与离职", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/users/resolve": {
      "get": {"tags": ["Organization"], "summary": "按 id、username 或 platform + ext_id 解析员工及其 X-Acting-User", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/users/{user_ref}": {
      "get": {"tags": ["Organization"], "summary": "按 ID、ext:、emp: 或 card: 获取单个员工", "responses": {"200": {"description": "OK"}}},
      "put": {"tags": ["Organization"], "summary": "更新员工", "responses": {"200": {"description": "OK"}}},
      "patch": {"tags": ["Organization"], "summary": "更新员工（与 PUT 相同，均为部分更新）", "responses": {"200": {"description": "OK"}}},
      "delete": {"tags": ["Organization"], "summary": "软删除员工并移除人脸", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/faces/sync": {
      "get": {"tags": ["Faces"], "summary": "按 (since_rev, after_user_id) 游标同步人脸与特征值", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/faces/batch": {
      "post": {"tags": ["Faces"], "summary": "批量上传人脸，每批最多 50 张", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/faces/{user_ref}": {
      "put": {"tags": ["Faces"], "summary": "上传照片、特征值与 extra_json", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/FaceUpsertInput"}}}}, "responses": {"200": {"description": "OK"}}},
      "delete": {"tags": ["Faces"], "summary": "删除人脸并留下版本墓碑", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/faces/{user_ref}/photo": {
      "get": {"tags": ["Faces"], "summary": "下载原图，支持 ETag 与 304", "responses": {"200": {"description": "Image bytes"}, "304": {"description": "Not Modified"}}}
    },
    "/api/open/v1/attendance/shifts": {
      "get": {"tags": ["Shifts & Schedules"], "summary": "全部班次", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Shifts & Schedules"], "summary": "按班次编码新建或更新班次", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/shifts/{id_or_code}": {
      "delete": {"tags": ["Shifts & Schedules"], "summary": "删除班次", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/groups": {
      "get": {"tags": ["Shifts & Schedules"], "summary": "考勤组（部门、员工、终端、打卡渠道策略与 extra_json）", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Shifts & Schedules"], "summary": "新建考勤组", "responses": {"201": {"description": "Created"}}}
    },
    "/api/open/v1/attendance/groups/{id}": {
      "put": {"tags": ["Shifts & Schedules"], "summary": "更新考勤组", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/holidays": {
      "get": {"tags": ["Shifts & Schedules"], "summary": "节假日与调休工作日", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Shifts & Schedules"], "summary": "批量导入或更新节假日", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/schedules": {
      "get": {"tags": ["Shifts & Schedules"], "summary": "日期范围内的排班矩阵", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Shifts & Schedules"], "summary": "幂等批量写入排班，过去的日期自动重算", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/punches": {
      "get": {"tags": ["Punches & Sign-Back"], "summary": "原始打卡记录及回签状态", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Punches & Sign-Back"], "summary": "单条打卡，立即返回回签与当日结果", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/PunchItem"}}}}, "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/punches/batch": {
      "post": {"tags": ["Punches & Sign-Back"], "summary": "批量打卡，每批最多 500 条，支持离线补传、幂等与逐条回签", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/sign-back": {
      "post": {"tags": ["Punches & Sign-Back"], "summary": "员工确认或申诉打卡结果", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/presence/events": {
      "post": {"tags": ["Presence & Away"], "summary": "单条或批量在岗离岗事件，每批最多 500 条", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/PresenceEventItem"}}}}, "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/presence/live": {
      "get": {"tags": ["Presence & Away"], "summary": "实时在岗看板：汇总、净离岗分钟与超阈值标记", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/away/events": {
      "get": {"tags": ["Presence & Away"], "summary": "分页获取由门禁事件与 AI 上报形成的离岗记录", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/away/report": {
      "get": {"tags": ["Presence & Away"], "summary": "离岗汇总报表（含午休扣除与豁免）", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/away/policy": {
      "get": {"tags": ["Presence & Away"], "summary": "读取离岗阈值与豁免规则", "responses": {"200": {"description": "OK"}}},
      "put": {"tags": ["Presence & Away"], "summary": "修改离岗阈值与豁免规则", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/devices": {
      "get": {"tags": ["Devices"], "summary": "考勤终端列表（在线状态与人脸库版本）", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/devices/register": {
      "post": {"tags": ["Devices"], "summary": "按 device_code 幂等注册终端", "responses": {"201": {"description": "Created"}}}
    },
    "/api/open/v1/attendance/devices/{device_code}/heartbeat": {
      "post": {"tags": ["Devices"], "summary": "以 API Key 上报终端心跳", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/requests": {
      "get": {"tags": ["Requests & Reports"], "summary": "请假、外出、出差、加班与补卡申请", "responses": {"200": {"description": "OK"}}},
      "post": {"tags": ["Requests & Reports"], "summary": "提交申请；auto_approve 需要 attendance:approve 权限", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/daily-summary": {
      "get": {"tags": ["Requests & Reports"], "summary": "每日考勤结果", "responses": {"200": {"description": "OK"}}}
    },
    "/api/open/v1/attendance/monthly-report": {
      "get": {"tags": ["Requests & Reports"], "summary": "月度考勤与工时报表", "responses": {"200": {"description": "OK"}}}
    }
  }
}
)tpl";

// Being a raw literal, this keeps the backslashes at the ends of the curl lines as they are; in an
// ordinary literal they would join the lines and the shell examples would lose their form. Routes
// and batch limits, such as 500 departments or 50 faces, are also stated in kTemplate, and nothing
// ties the two texts together, so a change to one has to be made in the other by hand. In the
// examples the Unix time 1772326800 is 09:00 in UTC+8, thirty seconds after the local punch time
// 08:59:30 of the batch example.
constexpr std::string_view kGuide = R"md(# VORN Time 砺衡考勤 · 开放接口与同步接入指南（Open API v1.5）

## 1. 适用对象与目标

本指南面向两类接入方：

- **终端厂商**：可视化考勤面板、海康门禁、K230 边缘视觉盒子、AI 抓拍与离岗监测摄像头、定位网关等硬件；
- **软件开发者**：HR、OA、ERP、薪资系统以及自建 H5 页面等业务系统。

接入方只需一把 API Key，即可与本系统保持组织架构、员工、人脸库（含特征值）、班次与排班、打卡（单条与批量）以及在岗、离岗事件的一致。机器可读的接口描述（OpenAPI 3.1）可随时从 `/api/open/v1/openapi.json` 获取，导入 Postman、Apifox 等工具即可调试。

## 2. 通用接入规则

| 规则 | 说明 |
|---|---|
| 鉴权 | 请求头 `Authorization: Bearer vorn_ak_...`，或 `X-API-Key: vorn_ak_...`；设备网关上的终端仍使用各自的 `X-Device-Token` |
| 员工标识 | 请求体中五选一：`user_id`、`external_id`、`employee_no`、`card_no`、`username`；路径中可写员工 ID，或 `ext:外部ID`、`emp:工号`、`card:卡号` |
| 扩展字段 | 每个实体都支持 `extra_json`：任意 JSON 对象，序列化后不超过 64 KB，原样保存、原样返回 |
| 时间格式 | 支持 Unix 秒、Unix 毫秒、RFC 3339，以及 UTC+8 本地时间 `YYYY-MM-DD HH:MM:SS` |
| 幂等 | 单条与批量写入都以 `external_event_id` 去重，批量接口逐条返回结果 |
| 代理身份 | 可用请求头 `X-Acting-User`（如 `username:zhangsan`、`wecom:userid`）指定本次调用代表的员工 |
| 返回格式 | 成功 `{"ok": true, ...}`；失败 `{"ok": false, "code": "错误码", "error": "中文说明"}` |

## 3. 权限范围（Scopes）

| 权限 | 覆盖范围 | 典型用途 |
|---|---|---|
| `org:read` / `org:write` | 部门与员工 | HR 主数据同步 |
| `faces:read` / `faces:write` | 人脸照片与特征值 | 终端下发人脸库、第三方采集上传 |
| `attendance:read` / `attendance:write` | 班次、考勤组、节假日、排班、打卡与申请 | 排班系统、打卡数据推送 |
| `attendance:approve` | 推送的申请直接生效（**高风险**） | 已在 OA 审批完成的假勤单据；携带 `auto_approve` 时需要 |
| `presence:read` / `presence:write` | 在岗与离岗数据 | AI 摄像头、定位网关上报事件 |
| `devices:read` / `devices:write` | 考勤终端 | 终端注册与心跳 |
| `reports:read` | 考勤、工时与离岗报表 | 薪资核算、BI 报表 |
| `settings:write` / `sync:write` | 离岗策略读写；触发连接器同步 | 运维脚本 |

权限按最小化原则勾选；API Key 只在签发时（以及管理员的"查看密钥"操作）显示完整内容，请妥善保存。

## 4. 接口清单

### 4.1 组织与人员（`org:read`、`org:write`）

| 方法 | 路径 | 说明 |
|---|---|---|
| GET | `/api/open/v1/departments` | 部门树，含外部 ID 与 `extra_json` |
| POST | `/api/open/v1/departments` | 按外部 ID 新建或更新部门 |
| PUT / DELETE | `/api/open/v1/departments/{ref}` | 更新部门；停用空部门 |
| POST | `/api/open/v1/departments/batch-upsert` | 整树同步，每批最多 500 个 |
| GET / POST | `/api/open/v1/users` | 分页或增量员工列表；新建员工 |
| POST | `/api/open/v1/users/batch-upsert` | 幂等同步，每批最多 500 人，支持 active / disabled / left |
| GET / PUT / DELETE | `/api/open/v1/users/{user_ref}` | 单个员工；更新；软删除并移除人脸 |

### 4.2 人脸库（`faces:read`、`faces:write`）

| 方法 | 路径 | 说明 |
|---|---|---|
| GET | `/api/open/v1/faces/sync` | 按 `since_rev` 与 `after_user_id` 游标增量同步，删除以版本墓碑返回 |
| POST | `/api/open/v1/faces/batch` | 批量上传，每批最多 50 张、单次请求不超过 32 MB |
| PUT / DELETE | `/api/open/v1/faces/{user_ref}` | 上传照片（不超过 2 MB）、特征值与 `extra_json`；删除 |
| GET | `/api/open/v1/faces/{user_ref}/photo` | 原图下载，支持 ETag 与 304 |

### 4.3 班次、考勤组、节假日与排班（`attendance:read`、`attendance:write`）

| 方法 | 路径 | 说明 |
|---|---|---|
| GET / POST | `/api/open/v1/attendance/shifts` | 班次列表；按编码新建或更新 |
| DELETE | `/api/open/v1/attendance/shifts/{id_or_code}` | 删除班次 |
| GET / POST | `/api/open/v1/attendance/groups` | 考勤组列表；新建 |
| PUT | `/api/open/v1/attendance/groups/{id}` | 更新考勤组 |
| GET / POST | `/api/open/v1/attendance/holidays` | 节假日与调休；批量导入 |
| GET / POST | `/api/open/v1/attendance/schedules` | 排班矩阵；幂等批量写入，每批最多 1000 行，过去日期自动重算 |

### 4.4 打卡与回签（`attendance:read`、`attendance:write`）

| 方法 | 路径 | 说明 |
|---|---|---|
| GET / POST | `/api/open/v1/attendance/punches` | 原始打卡；单条打卡并立即返回回签与当日结果 |
| POST | `/api/open/v1/attendance/punches/batch` | 批量打卡，每批最多 500 条，支持离线补传 |
| POST | `/api/open/v1/attendance/sign-back` | 员工确认或申诉 |

### 4.5 在岗与离岗（`presence:read`、`presence:write`、`reports:read`、`settings:write`）

| 方法 | 路径 | 说明 |
|---|---|---|
| POST | `/api/open/v1/attendance/presence/events` | 单条或批量事件，每批最多 500 条 |
| GET | `/api/open/v1/attendance/presence/live` | 实时在岗看板 |
| GET | `/api/open/v1/attendance/away/events` | 离岗记录分页 |
| GET | `/api/open/v1/attendance/away/report` | 离岗汇总报表 |
| GET / PUT | `/api/open/v1/attendance/away/policy` | 离岗阈值与豁免规则 |

### 4.6 终端、申请与报表（`devices:read`、`devices:write`、`reports:read`）

| 方法 | 路径 | 说明 |
|---|---|---|
| GET | `/api/open/v1/attendance/devices` | 终端列表、在线状态与人脸库版本 |
| POST | `/api/open/v1/attendance/devices/register` | 按 `device_code` 幂等注册，返回设备 Token |
| POST | `/api/open/v1/attendance/devices/{device_code}/heartbeat` | 心跳 |
| GET / POST | `/api/open/v1/attendance/requests` | 假勤申请列表；提交申请 |
| GET | `/api/open/v1/attendance/daily-summary` | 每日考勤结果 |
| GET | `/api/open/v1/attendance/monthly-report` | 月度考勤与工时报表 |

## 5. 命令行示例

```bash
BASE=http://127.0.0.1:3281
KEY=vorn_ak_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx

# 1) 部门整树同步（带 extra_json）
curl -s -X POST "$BASE/api/open/v1/departments/batch-upsert" \
  -H "Authorization: Bearer $KEY" -H "Content-Type: application/json" \
  -d '{"items":[{"external_id":"HR","name":"人力资源部","extra_json":{"cost_center":"C01"}}]}'

# 2) 员工同步后，按外部 ID 上传人脸
curl -s -X POST "$BASE/api/open/v1/users/batch-upsert" \
  -H "Authorization: Bearer $KEY" -H "Content-Type: application/json" \
  -d '{"items":[{"external_id":"E1001","real_name":"张三","department_external_id":"HR"}]}'
curl -s -X PUT "$BASE/api/open/v1/faces/ext:E1001" \
  -H "Authorization: Bearer $KEY" -H "Content-Type: application/json" \
  -d '{"photo_base64":"data:image/jpeg;base64,/9j/4AAQ..."}'

# 3) 批量打卡（本地时间）
curl -s -X POST "$BASE/api/open/v1/attendance/punches/batch" \
  -H "Authorization: Bearer $KEY" -H "Content-Type: application/json" \
  -d '{"items":[{"external_id":"E1001","punched_at":"2026-03-01 08:59:30","external_event_id":"gate-1-0001"}]}'

# 4) 上报离岗事件后查看实时看板
curl -s -X POST "$BASE/api/open/v1/attendance/presence/events" \
  -H "Authorization: Bearer $KEY" -H "Content-Type: application/json" \
  -d '{"event_type":"away_start","external_id":"E1001","occurred_at":1772326800}'
curl -s "$BASE/api/open/v1/attendance/presence/live" -H "Authorization: Bearer $KEY"
```

## 6. 出站 Webhook

本系统在事件发生时向订阅地址推送签名 JSON，请求头如下：

| 请求头 | 说明 |
|---|---|
| `X-VORN-Event` | 事件名 |
| `X-VORN-Delivery` | 投递编号，重试时不变 |
| `X-VORN-Timestamp` | Unix 秒 |
| `X-VORN-Signature` | `sha256=` 加上对"时间戳 + . + 原始请求体"的 HMAC-SHA256 十六进制摘要 |

事件名：`org.department.changed`、`org.user.changed`、`face.updated`、`face.deleted`、`attendance.punch`、`attendance.signback`、`attendance.presence.changed`、`attendance.away`、`attendance.request.created`、`attendance.request.reviewed`、`attendance.schedule.updated`、`attendance.device.status`、`webhook.ping`。接收方应校验签名与时间戳，并以投递编号去重。

## 7. 旧版人脸识别网关兼容层（`/apikey.php/`）

切换现场时请按以下清单操作：

1. 为旧网关签发一把 API Key，勾选旧网关预设的九项权限；
2. 旧网关的服务地址只填写协议、主机与端口（如 `http://192.168.1.10:3281`），不要带路径；
3. 旧固件按"请求头 token → 请求参数 token → 请求体 token"的顺序取密钥，请把 API Key 填入其中任意一处；
4. 请求中的组织编号必须与 API Key 所属组织（或其配置的别名）一致，否则返回 403 且不返回任何记录；
5. 未能匹配到员工的识别记录进入复核队列 `/api/ta/devices/legacy-review-queue`，在控制台中核对后补录。

| 兼容接口 | 说明 | 所需权限 |
|---|---|---|
| 素材上传 | 单个文件不超过 8 MB | `faces:write` |
| 识别记录 | 识别与打卡记录的读写 | `attendance:read`、`attendance:write`、`presence:write` |
| 终端与通道 | 终端与通道记录 | `devices:read`、`devices:write` |
| 部门与员工 | 全量列表最多 50000 行，分页过小返回 422 | `org:read`、`org:write` |
| 媒体链接 | 带签名的图片与视频链接 | `faces:read` |
| 考勤区域 | 考勤区域记录 | `attendance:read` |
)md";

// Text made of printable ASCII, blanks and tabs.
bool printable(std::string_view s) {
    // Taken as unsigned, the bytes of a character outside ASCII have values from 128 to 255 and
    // fail the upper bound. Carriage return (13), line feed (10) and NUL fail the lower one, and
    // DEL (127) fails too. The tab (9) is the one control character let through, so a header value
    // that passes cannot start a new line in the address built from it.
    for (unsigned char c : s)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

}  // namespace

// The result refers to an object that lives until the end of the process, so a caller may keep the
// reference and need not copy the text. Nothing changes it after it is built, which lets several
// requests read it at once.
const std::string& integration_guide() {
    // The lambda runs on the first call only. The language makes other threads that arrive during
    // that first call wait until the static is complete, so no lock is needed and no caller sees
    // half a guide.
    static const std::string guide = [] {
        std::string out;
        // Each line break adds one byte, and the extra sixteenth leaves room for them as long as
        // lines average 16 bytes or more: 16000 bytes reserve 17000, enough for 1000 breaks. This
        // only saves reallocations; with shorter lines the string grows by itself and the result
        // is the same.
        out.reserve(kGuide.size() + kGuide.size() / 16);
        for (char c : kGuide) {
            // Line feeds become carriage return plus line feed, so "a\nb" with 3 bytes turns into
            // "a\r\nb" with 4. The literal must therefore hold bare line feeds, since a carriage
            // return already there would be doubled. Working byte by byte does not harm the
            // Chinese text: in UTF-8 each byte of such a character is 128 or more and so never
            // equals a line feed.
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }();
    return guide;
}

// The returned document is shared by all callers and constant. A caller that wants to add
// something, as get_openapi_spec does with the servers, has to work on its own copy.
const Json& openapi_template() {
    // Parsing happens once, on the first call, and not at program start, so a syntax error in
    // kTemplate would show only when the document is first asked for. Later calls skip the parsing
    // and pay only for what they do with the result.
    static const Json doc = Json::parse(kTemplate);
    return doc;
}

// Works out the base address under which the caller reached the server, from headers alone,
// without a configured address. The result is either scheme and host without a trailing slash, or
// "/" when no usable host is known. As the values come from the request, they describe what the
// client or a proxy in front claims, and the result should serve as a description only.
std::string openapi_server_url(const http::Headers& headers) {
    // The forwarded host comes first because behind a reverse proxy the plain Host header may name
    // the inner server, which the caller cannot reach.
    const std::string* host = headers.find("x-forwarded-host");
    // Host is consulted only when the forwarded header is absent. A forwarded host that is present
    // but not printable does not fall back to Host: it fails the next check, the base stays empty
    // and the answer is "/".
    if (!host) host = headers.find("host");
    std::string base;
    if (host && printable(*host)) {
        const std::string* proto = headers.find("x-forwarded-proto");
        std::string scheme = proto && printable(*proto) ? *proto : "http";
        base = scheme + "://" + *host;
    }
    // The base is still empty here when neither host header was sent or the chosen one was not
    // printable. OpenAPI resolves a relative server address against the place the document was
    // loaded from, so "/" still leads a client back to the same host. This return also has to come
    // before the loop below, which strips slashes and would leave nothing of a lone "/".
    if (base.find_first_not_of(" \t") == std::string::npos) return "/";
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// The pool parameter has no name because the answer needs nothing from the database. This handler
// asks for no key or permission itself, in line with the empty "security" list that the template
// gives this route, so a tool can load the description before it has a key.
Result<http::Response> get_openapi_spec(http::Request& req, const db::DbPool&) {
    // This is a deep copy on purpose: the address added next belongs to this request, while the
    // parsed template is shared with requests running at the same time. The cost is one copy of
    // the document per call, still without parsing the text again.
    Json doc = openapi_template();
    // Json::array fixes the outer level as a list, and the pairs inside it form one object, so the
    // member reads [{"url": ..., "description": ...}]. OpenAPI expects a list here even for a
    // single server. The assignment creates the member, as the template has none.
    doc["servers"] = Json::array({{{"url", openapi_server_url(req.headers)}, {"description", "VORN Time Server"}}});
    return json_response(doc);
}

// Gives the guide to a signed-in console user, not to the holder of an API key: what counts is the
// settings permission of the request, which is why this handler needs the pool while
// get_openapi_spec does not.
Result<http::Response> get_open_api_doc(http::Request& req, const db::DbPool& pool) {
    // The check comes first, and TRY_DO returns its refusal at once, so a caller without the
    // permission gets neither the text nor the file name.
    TRY_DO(auth::require_settings_permission(req, pool));
    // The whole guide travels as one JSON string, in which its line breaks appear as escaped \r\n
    // pairs and are restored when the client parses the answer. The file name is plain data next
    // to it; no download header is set here, so saving the text under that name is left to the
    // client.
    return json_response(Json{{"filename", "OPEN_API_AND_SYNC.md"}, {"markdown", integration_guide()}});
}

}  // namespace tessaro::open_api
